#pragma once
// Access tokens for the API: the token file, the bearer check in constant
// time, which origins may read answers across sites, and a per-address
// brake on wrong tokens. Thread-safe: the front door calls it from every
// I/O thread and the signal loop reloads it.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace corvane::api {

// A token and the line of the token file it stands on, which is how logs
// name it.
struct Token {
  std::string text;
  int line = 0;
  bool operator==(const Token&) const = default;
};

// The tokens of a file, one a line, blank lines and # comments skipped.
// Fails for a missing or empty file and for one that group or others may
// read (the token would then be everyone's). Messages never quote a line.
Result<std::vector<Token>> readTokenFile(const std::string& path);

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
  // tokens count as lines 1, 2, ... of a file.
  Access(const std::vector<std::string>& tokens, AccessSettings settings = {});
  // The tokens of path; see readTokenFile.
  static Result<std::unique_ptr<Access>> Load(const std::string& path, AccessSettings settings = {});

  // Reads the file given to Load again; on failure the tokens in use stay.
  Result<void> Reload();

  enum class Verdict { allowed, unauthorized, throttled };
  struct Check {
    Verdict verdict = Verdict::unauthorized;
    std::chrono::seconds retryAfter{0};  // throttled: whole seconds until the address may try again
    int line = 0;                        // allowed: the token's line in the token file
  };
  // authorization: the request's Authorization header; address: the peer.
  Check check(std::string_view authorization, std::string_view address);

  // Whether a page from origin may read the answers.
  bool originAllowed(std::string_view origin) const;

 private:
  struct Digest {
    std::array<unsigned char, 32> bytes;
    int line;
  };
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point first;        // of the current window
    std::chrono::steady_clock::time_point lockedUntil;  // past when not locked
    std::chrono::steady_clock::time_point last;
  };

  // The line of the token presented, 0 when it is none of ours.
  int tokenLine(std::string_view presented) const;
  void setTokens(const std::vector<Token>& tokens);
  Failures& failuresOf(std::string_view address, std::chrono::steady_clock::time_point now);

  AccessSettings settings_;
  std::string path_;
  mutable std::mutex tokensMu_;
  std::shared_ptr<const std::vector<Digest>> digests_;
  std::mutex failuresMu_;
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace corvane::api
