#pragma once
// Access tokens for the API: the token file of names, scopes and digests,
// the bearer check in constant time, which origins may read answers across sites, and a per-address
// brake on wrong tokens. Thread-safe: the front door calls it from every
// I/O thread and the signal loop reloads it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace corvane::api {

// What a token may do: read may GET and HEAD under /api and /metrics, admin
// everything.
enum class Scope { read, admin };
std::string_view scopeName(Scope scope);  // "read", "admin"

using Digest = std::array<unsigned char, 32>;  // SHA-256

// One token of the token file: "NAME SCOPE sha256:HEX", or a token alone
// on its line (the older form), which is an admin token named "token#LINE".
// Only the digest is kept, never the token.
struct Token {
  std::string name;
  Scope scope = Scope::admin;
  Digest digest{};
  int line = 0;        // of the token file, counting blank and comment lines
  bool named = true;   // false: the older form
  bool operator==(const Token&) const = default;
};

// A name of letters, digits, '.', '_' and '-'.
bool validTokenName(std::string_view name);

// The tokens of a token file's content. Lines that cannot be read, and
// names or tokens that a line repeats, fail with their line numbers only:
// a line may hold a token, so its text is never quoted.
Result<std::vector<Token>> parseTokenFile(std::string_view content, std::string_view path);

// The tokens of the file at path (see parseTokenFile). Fails also for a
// missing or empty file and for one that group or others may read (the
// tokens would then be everyone's).
Result<std::vector<Token>> readTokenFile(const std::string& path);

// A new token of 256 random bits as URL-safe text (base64url, no padding),
// added to the file at path as "NAME SCOPE sha256:HEX"; the file is written
// whole with mode 0600 and made when missing. Refused for a name that is
// not valid or already in the file, and for a file that readTokenFile would
// refuse for its lines or mode. Returns the token, which is nowhere else.
Result<std::string> addToken(const std::string& path, std::string_view name, Scope scope);
// Takes the line of the token named name out of the file; an older-form
// line goes by its "token#LINE".
Result<void> removeToken(const std::string& path, std::string_view name);

struct AccessSettings {
  // Origins whose pages may read the answers ("https://nms.example:8443"),
  // matched exactly; none by default.
  std::vector<std::string> allowOrigins;
  // This many wrong tokens from one address within the window lock the
  // address out for the lockout time.
  int maxFailures = 10;
  std::chrono::steady_clock::duration failureWindow = std::chrono::seconds(60);
  std::chrono::steady_clock::duration lockout = std::chrono::seconds(60);
  // Addresses remembered at most; the stalest is forgotten first.
  std::size_t maxTracked = 4096;
  // The clock, replaceable in tests.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class Access {
 public:
  // tokens: the older form, admin tokens named token#1, token#2, ...
  Access(const std::vector<std::string>& tokens, AccessSettings settings = {});
  // The tokens of path; see readTokenFile.
  static Result<std::unique_ptr<Access>> Load(const std::string& path, AccessSettings settings = {});

  // Reads the file given to Load again; on failure the tokens in use stay.
  Result<void> Reload();

  // The lines of the older form in the file as last loaded.
  std::vector<int> bareLines() const;

  enum class Verdict { allowed, unauthorized, throttled };
  struct Check {
    Verdict verdict = Verdict::unauthorized;
    std::chrono::seconds retryAfter{0};  // throttled: whole seconds until the address may try again
    std::shared_ptr<const Token> who;    // allowed: the token presented
  };
  // authorization: the request's Authorization header; address: the peer.
  // An allowed request is counted under its token.
  Check check(std::string_view authorization, std::string_view address);
  // The token of a request already let in; null when it bears none of ours
  // (any more). Counts nothing and brakes nothing.
  std::shared_ptr<const Token> identify(std::string_view authorization) const;

  // Requests let in, per token name and scope; a count stays with a token
  // across reloads while its name and scope stay.
  struct Requests {
    std::string name;
    Scope scope;
    std::uint64_t count;
  };
  std::vector<Requests> requestCounts() const;

  // Whether a page from origin may read the answers.
  bool originAllowed(std::string_view origin) const;

 private:
  struct Entry {
    Token token;
    std::shared_ptr<std::atomic<std::uint64_t>> requests;
  };
  using Entries = std::vector<Entry>;
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point first;        // of the current window
    std::chrono::steady_clock::time_point lockedUntil;  // past when not locked
    std::chrono::steady_clock::time_point last;
  };

  std::shared_ptr<const Entries> entries() const;
  // The entry of the token presented, in constant time; -1 when none.
  static int find(const Entries& entries, std::string_view presented);
  void setTokens(std::vector<Token> tokens);
  Failures& failuresOf(std::string_view address, std::chrono::steady_clock::time_point now);

  AccessSettings settings_;
  std::string path_;
  mutable std::mutex tokensMu_;
  std::shared_ptr<const Entries> entries_;
  std::mutex failuresMu_;
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace corvane::api
