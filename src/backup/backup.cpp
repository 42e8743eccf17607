/*
 * Builds, reads, compares and applies backup documents by walking the table that parts() returns,
 * so the order of that table is the order of work throughout. A restore goes through readRestore
 * first, which decodes and checks each part the document holds and then maps interface names,
 * before anything on the host is touched. Its Restore then goes to plan, which tells the changes
 * in words, or to apply, which makes them. Errors are prefixed with the part's name on the way
 * out.
 */
#include "backup/backup.hpp"

#include <array>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "common/time.hpp"
#include "common/version.hpp"

namespace corvane::backup {
namespace {

// A part's own reader names members from its root; in a document they sit
// below the part's member.
Error underPart(std::string_view part, Error e) {
  // A message has a path when its first ": " comes before any other space. For the part "bridges",
  // "[1].name: br0 is named twice" becomes "bridges[1].name: br0 is named twice", while a message
  // without a path gets "bridges: " in front.
  const std::string& m = e.message;
  const auto colon = m.find(": ");
  const bool hasPath = colon != std::string::npos && m.find(' ') > colon && colon > 0;
  const std::string_view dot = m.starts_with('[') ? "" : ".";
  e.message = hasPath ? fmt::format("{}{}{}", part, dot, m) : fmt::format("{}: {}", part, m);
  e.kind = ErrorKind::invalid;
  return e;
}

// A failure of a part at work, named after it.
Error named(std::string_view part, Error e) {
  e.message = fmt::format("{}: {}", part, e.message);
  return e;
}

constexpr std::array<std::string_view, 3> kHeader{"product_version", "time", "hostname"};

}  // namespace

std::optional<std::string> Names::map(const std::string& name) {
  std::string mapped = renamed(name);
  if (present_.contains(mapped)) return mapped;
  // Records the backup's own name, not the renamed one, since that is the name the operator finds
  // in the document.
  missing_.insert(name);
  return std::nullopt;
}

std::string Names::renamed(const std::string& name) const {
  auto it = rename_.find(name);
  return it == rename_.end() ? name : it->second;
}

Result<std::string> makeBackup(Sources& src, std::string_view hostname, std::chrono::system_clock::time_point now) {
  nlohmann::ordered_json doc;
  doc["format"] = kFormat;
  doc["product_version"] = std::string(version());
  doc["time"] = formatRFC3339(std::chrono::system_clock::to_time_t(now));
  doc["hostname"] = std::string(hostname);
  for (const Part& p : parts()) {
    if (!p.served(src)) continue;
    auto value = p.encode(src);
    // One failing part ends the whole backup, so a document never lacks a served part silently.
    if (!value) return std::unexpected(named(p.name, value.error()));
    doc[std::string(p.name)] = std::move(*value);
  }
  return doc.dump(2) + "\n";
}

Result<Restore> readRestore(const Sources& src, std::string_view body, std::set<std::string> present) {
  Restore out;
  std::map<std::string, std::string> rename;
  std::vector<std::pair<const Part*, std::any>> decoded;
  auto read = strict::decode(body, [&](strict::Value root) {
    strict::Object o = root.object();
    out.format = o.required("format").integer(1, std::numeric_limits<std::int64_t>::max());
    if (!root.ok()) return;
    // Checked before the other members are read, so that a newer document is refused for its
    // format and not for a member it has changed.
    if (out.format > kFormat) {
      o.required("format").fail(fmt::format("format {} is newer than this router reads (up to {})", out.format, kFormat));
      return;
    }
    // Every format so far reads as the first; a later one that changes a
    // part converts the older form here before the parts read it.
    for (std::string_view k : kHeader) (void)o.required(k).string();
    if (auto r = o.optional("rename")) {
      for (auto& [from, to] : r->object().members()) {
        std::string target = to.string();
        if (root.ok() && (from.empty() || target.empty())) to.fail("interface names must not be empty");
        rename[from] = std::move(target);
      }
    }
    // Walks the table and not the document, so decoded is in apply order however the members are
    // arranged.
    for (const Part& p : parts()) {
      auto v = o.optional(p.name);
      if (!v) continue;
      if (!p.served(src)) {
        v->fail("this router does not serve this part");
        return;
      }
      decoded.emplace_back(&p, p.decode(*v));
    }
    o.finish();
  });
  if (!read) {
    Error e = read.error();
    e.kind = ErrorKind::invalid;
    return std::unexpected(e);
  }
  for (auto& [p, v] : decoded)
    if (auto r = p->check(v); !r) return std::unexpected(underPart(p->name, r.error()));

  // Names are announced for all parts before the first is mapped: a bridge comes before the VLANs,
  // and its VLAN port would otherwise count as missing.
  Names names(std::move(rename), std::move(present));
  for (auto& [p, v] : decoded)
    if (p->announce != nullptr) p->announce(v, names);
  for (auto& [p, v] : decoded) p->mapNames(v, names);
  out.parts = std::move(decoded);
  out.missing.assign(names.missing().begin(), names.missing().end());
  return out;
}

Result<std::vector<Change>> plan(Sources& src, const Restore& r) {
  std::vector<Change> out;
  for (const auto& [p, v] : r.parts) {
    auto items = p->diff(src, v);
    if (!items) return std::unexpected(named(p->name, items.error()));
    for (auto& item : *items) out.push_back({std::string(p->name), std::move(item)});
  }
  return out;
}

// Stops at the first failure and undoes nothing itself, so the parts applied before it stay
// applied. The second pass starts only after every part has succeeded once.
Result<void> apply(Sources& src, const Restore& r) {
  for (const auto& [p, v] : r.parts)
    if (auto done = p->apply(src, v); !done)
      return std::unexpected(named(p->name, done.error()));
  for (const auto& [p, v] : r.parts)
    if (p->applyAgain)
      if (auto done = p->apply(src, v); !done) return std::unexpected(named(p->name, done.error()));
  return {};
}

std::string fileName(std::string_view hostname, std::chrono::system_clock::time_point now) {
  std::string host;
  for (char c : hostname) {
    // Every other byte becomes '_', so "gw/1" gives "gw_1" and no quote, slash or line break
    // reaches the header. A name that is empty or made only of dots becomes "router".
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    host += safe ? c : '_';
  }
  if (host.empty() || host.find_first_not_of('.') == std::string::npos) host = "router";
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The date is the UTC one, whatever the host's time zone.
  gmtime_r(&t, &tm);
  return fmt::format("corvane-{}-{:04}-{:02}-{:02}.json", host, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace corvane::backup
