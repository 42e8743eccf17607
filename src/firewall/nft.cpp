/*
 * Runs nft scripts inside the process through libnftables and picks rule counters out of its JSON
 * listings. Each script goes through run, which uses the function pointers nft() has loaded, works
 * in a context of its own and hands back the return code with copies of the output and error text.
 * Applying and checking a script differ only in the dry-run flag. listOurTable returns a JSON
 * listing, the form parseCounters reads.
 */
#include "firewall/nft.hpp"

#include <dlfcn.h>
#include <nftables/libnftables.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "firewall/ruleset.hpp"

namespace corvane::firewall {
namespace {

using json = nlohmann::json;

// libnftables and the libraries it pulls in (libnftnl, libgmp, libxtables,
// libjansson) cost about 0.6 MiB of resident pages from the moment they are
// mapped, and many routers never use the firewall: the library is opened on
// first use instead of at start-up. The header still gives every type.
struct Nft {
  // decltype does not evaluate its operand, so these lines take the signatures from the header
  // without making the linker look for the functions.
  decltype(&::nft_ctx_new) ctxNew;
  decltype(&::nft_ctx_free) ctxFree;
  decltype(&::nft_ctx_buffer_output) bufferOutput;
  decltype(&::nft_ctx_buffer_error) bufferError;
  decltype(&::nft_ctx_output_get_flags) outputGetFlags;
  decltype(&::nft_ctx_output_set_flags) outputSetFlags;
  decltype(&::nft_ctx_set_dry_run) setDryRun;
  decltype(&::nft_run_cmd_from_buffer) runCmdFromBuffer;
  decltype(&::nft_ctx_get_output_buffer) getOutputBuffer;
  decltype(&::nft_ctx_get_error_buffer) getErrorBuffer;
};

// The soname of the ABI the header describes.
constexpr const char* kLibrary = "libnftables.so.1";

// F is deduced from the field passed in, so the cast yields the header's signature. A missing
// symbol leaves the field null and returns false.
template <typename F>
bool bind(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

// RTLD_NOW resolves the library's own symbols at once, so a broken installation shows up here as
// an error and not in the middle of a later call. RTLD_LOCAL keeps its symbols from serving
// libraries loaded afterwards.
Result<Nft> openNft() {
  // Never closed: the process keeps it once it has needed it.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(std::string("cannot load ") + kLibrary + ": " + ::dlerror());
  Nft n{};
  // One missing function fails the whole load, so code holding an Nft can call any field without a
  // null check.
  if (!bind(lib, "nft_ctx_new", n.ctxNew) || !bind(lib, "nft_ctx_free", n.ctxFree) ||
      !bind(lib, "nft_ctx_buffer_output", n.bufferOutput) || !bind(lib, "nft_ctx_buffer_error", n.bufferError) ||
      !bind(lib, "nft_ctx_output_get_flags", n.outputGetFlags) ||
      !bind(lib, "nft_ctx_output_set_flags", n.outputSetFlags) || !bind(lib, "nft_ctx_set_dry_run", n.setDryRun) ||
      !bind(lib, "nft_run_cmd_from_buffer", n.runCmdFromBuffer) ||
      !bind(lib, "nft_ctx_get_output_buffer", n.getOutputBuffer) ||
      !bind(lib, "nft_ctx_get_error_buffer", n.getErrorBuffer))
    return fail(std::string(kLibrary) + " lacks a function this build uses");
  return n;
}

// The static is initialised once, even when several threads arrive together. A failure is kept as
// well: later calls return the same error without trying to load again until the process restarts.
const Result<Nft>& nft() {
  static const Result<Nft> loaded = openNft();
  return loaded;
}

using Ctx = std::unique_ptr<nft_ctx, decltype(&::nft_ctx_free)>;

// nft's errors quote the offending line and underline it; the API keeps the
// messages only: "<cmdline>:6:41-46: Error: X" gives "X".
std::string errorMessages(const char* buffer) {
  const std::string_view text = buffer ? buffer : "";
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Lines without the marker, such as the quoted source and its underline, are dropped; 7 is the
    // length of "Error: ". Two errors X and Y come out as "X; Y".
    if (auto at = line.find("Error: "); at != std::string_view::npos) {
      if (!out.empty()) out += "; ";
      out += line.substr(at + 7);
    }
    start = end + 1;
  }
  // The text is never empty, not even after a successful run, so callers have to judge by rc and
  // not by error.
  if (out.empty()) out = "nft failed";
  return out;
}

struct Outcome {
  int rc = 0;
  std::string output;
  std::string error;
};

// Fails only when nft could not be run at all. A script that nft refuses still gives an Outcome,
// with a non-zero rc, which the callers turn into their own error.
Result<Outcome> run(std::string_view script, bool jsonOutput, bool dryRun) {
  const auto& lib = nft();
  if (!lib) return std::unexpected(lib.error());
  // A fresh context per call keeps flags and buffered text from leaking into the next one, and the
  // deleter frees it on every return path.
  Ctx ctx(lib->ctxNew(NFT_CTX_DEFAULT), lib->ctxFree);
  if (!ctx) return fail("cannot create an nftables context");
  // Without buffering, nft would print to the process's standard streams and the getters below
  // would have nothing to give.
  if (lib->bufferOutput(ctx.get()) != 0 || lib->bufferError(ctx.get()) != 0)
    return fail("cannot buffer nftables output");
  if (jsonOutput) lib->outputSetFlags(ctx.get(), lib->outputGetFlags(ctx.get()) | NFT_CTX_OUTPUT_JSON);
  lib->setDryRun(ctx.get(), dryRun);
  const std::string text(script);  // libnftables wants a terminated string
  Outcome o;
  o.rc = lib->runCmdFromBuffer(ctx.get(), text.c_str());
  // The buffers belong to the context and go with it on return, so their text is copied out first.
  if (const char* out = lib->getOutputBuffer(ctx.get())) o.output = out;
  o.error = errorMessages(lib->getErrorBuffer(ctx.get()));
  return o;
}

}  // namespace

// The script goes in as one buffer, which nft commits as a single transaction: an error in one
// command leaves the running rules as they were.
Result<void> runNft(std::string_view script) {
  auto o = run(script, false, false);
  if (!o) return std::unexpected(o.error());
  if (o->rc != 0) return fail(o->error);
  return {};
}

Result<void> checkNft(std::string_view script) {
  auto o = run(script, false, true);
  if (!o) return std::unexpected(o.error());
  if (o->rc != 0) return fail(o->error);
  return {};
}

// Asks for the list of tables first, because listing a table that does not exist is an nft error
// and would look like a real failure. An empty optional therefore means that the table is absent.
Result<std::optional<std::string>> listOurTable() {
  auto tables = run("list tables " + std::string(kTableFamily), true, false);
  if (!tables) return std::unexpected(tables.error());
  if (tables->rc != 0) return fail(tables->error);
  const json doc = json::parse(tables->output, nullptr, false);
  bool present = false;
  if (doc.is_object() && doc.contains("nftables") && doc["nftables"].is_array()) {
    for (const json& item : doc["nftables"]) {
      if (!item.is_object() || !item.contains("table")) continue;
      const json& t = item["table"];
      if (t.value("name", "") == kTableName && t.value("family", "") == kTableFamily) present = true;
    }
  }
  if (!present) return std::optional<std::string>();
  auto listing = run("list table " + ourTable(), true, false);
  if (!listing) return std::unexpected(listing.error());
  if (listing->rc != 0) return fail(listing->error);
  return std::optional<std::string>(std::move(listing->output));
}

Result<void> deleteOurTable() { return runNft(removeOurTableScript()); }

Result<std::vector<RuleCounter>> parseCounters(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is no object and ends in
  // the error below.
  const json doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array())
    return fail("unexpected nft listing");
  std::vector<RuleCounter> out;
  for (const json& item : doc["nftables"]) {
    // The same array also carries tables, chains and general information; only rule objects go
    // further.
    if (!item.is_object() || !item.contains("rule") || !item["rule"].is_object()) continue;
    const json& rule = item["rule"];
    if (!rule.contains("expr") || !rule["expr"].is_array()) continue;
    for (const json& e : rule["expr"]) {
      if (!e.is_object() || !e.contains("counter") || !e["counter"].is_object()) continue;
      const json& c = e["counter"];
      // A member that is missing or of another type keeps its RuleCounter default, so a rule
      // without a comment is still reported.
      RuleCounter rc;
      if (rule.contains("chain") && rule["chain"].is_string()) rc.chain = rule["chain"].get<std::string>();
      if (rule.contains("comment") && rule["comment"].is_string()) rc.comment = rule["comment"].get<std::string>();
      if (rule.contains("handle") && rule["handle"].is_number_integer()) rc.handle = rule["handle"].get<std::int64_t>();
      if (c.contains("packets") && c["packets"].is_number_unsigned()) rc.packets = c["packets"].get<std::uint64_t>();
      if (c.contains("bytes") && c["bytes"].is_number_unsigned()) rc.bytes = c["bytes"].get<std::uint64_t>();
      out.push_back(std::move(rc));
      // One entry per rule, from its first counter: a rule in chain input with handle 7 and a
      // counter of 3 packets and 180 bytes yields just those values. Rules without a counter yield
      // nothing.
      break;
    }
  }
  return out;
}

}  // namespace corvane::firewall
