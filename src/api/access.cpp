#include "api/access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "common/atomic_file.hpp"
#include "http/message.hpp"

namespace corvane::api {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSpace = " \t\r";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// The token of "Bearer <token>"; empty for any other form.
std::string_view bearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer";
  authorization = trim(authorization);
  if (authorization.size() <= kScheme.size() ||
      !http::equalsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme))
    return {};
  const std::string_view rest = authorization.substr(kScheme.size());
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  return trim(rest);
}

}  // namespace

Result<std::vector<Token>> readTokenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(wrap("token file", pathError("open", path, errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(wrap("token file", pathError("stat", path, errno)));
  if (!S_ISREG(st.st_mode)) return fail("token file " + path + " is not a regular file");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail("token file " + path + " has permissions " + mode +
                ", which let group or others read it: allow only its owner (chmod 600)");
  }
  // Read from the descriptor whose mode was checked, not the path again.
  const auto content = readOpenFile(fd, path, 1 << 20);
  if (!content) return std::unexpected(wrap("token file", content.error()));
  if (content->size() > (1 << 20)) return fail("token file " + path + " is larger than 1 MiB");
  std::vector<Token> tokens;
  std::string_view rest = *content;
  for (int number = 1; !rest.empty(); ++number) {
    const auto nl = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    tokens.push_back({std::string(line), number});
  }
  if (tokens.empty()) return fail("token file " + path + " holds no token");
  return tokens;
}

Access::Access(const std::vector<std::string>& tokens, AccessSettings settings) : settings_(std::move(settings)) {
  std::vector<Token> numbered;
  for (const auto& t : tokens) numbered.push_back({t, static_cast<int>(numbered.size()) + 1});
  setTokens(numbered);
}

Result<std::unique_ptr<Access>> Access::Load(const std::string& path, AccessSettings settings) {
  auto tokens = readTokenFile(path);
  if (!tokens) return std::unexpected(tokens.error());
  auto access = std::make_unique<Access>(std::vector<std::string>{}, std::move(settings));
  access->setTokens(*tokens);
  access->path_ = path;
  return access;
}

Result<void> Access::Reload() {
  if (path_.empty()) return {};
  auto tokens = readTokenFile(path_);
  if (!tokens) return std::unexpected(tokens.error());
  setTokens(*tokens);
  return {};
}

// Only digests are kept and compared: equal length whatever was sent, so
// neither the tokens' length nor their bytes show in the time taken.
void Access::setTokens(const std::vector<Token>& tokens) {
  auto digests = std::make_shared<std::vector<Digest>>();
  for (const auto& t : tokens) {
    Digest d{{}, t.line};
    unsigned int len = 0;
    EVP_Digest(t.text.data(), t.text.size(), d.bytes.data(), &len, EVP_sha256(), nullptr);
    digests->push_back(d);
  }
  std::lock_guard lock(tokensMu_);
  digests_ = std::move(digests);
}

int Access::tokenLine(std::string_view presented) const {
  std::shared_ptr<const std::vector<Digest>> digests;
  {
    std::lock_guard lock(tokensMu_);
    digests = digests_;
  }
  std::array<unsigned char, 32> d{};
  unsigned int len = 0;
  EVP_Digest(presented.data(), presented.size(), d.data(), &len, EVP_sha256(), nullptr);
  // Every token is compared and the line picked without a branch, so the
  // time does not tell whether or which one matched.
  int line = 0;
  for (const Digest& t : *digests) {
    const int equal = CRYPTO_memcmp(t.bytes.data(), d.data(), d.size()) == 0;
    line |= -equal & t.line;
  }
  return line;
}

Access::Failures& Access::failuresOf(std::string_view address, Clock::time_point now) {
  const std::string key(address);
  if (auto it = failures_.find(key); it != failures_.end()) return it->second;
  if (failures_.size() >= settings_.maxTracked) {
    std::erase_if(failures_, [&](const auto& e) {
      return e.second.lockedUntil <= now && now - e.second.first >= settings_.failureWindow;
    });
  }
  if (failures_.size() >= settings_.maxTracked) {
    auto stalest = std::ranges::min_element(failures_, {}, [](const auto& e) { return e.second.last; });
    failures_.erase(stalest);
  }
  return failures_[key];
}

Access::Check Access::check(std::string_view authorization, std::string_view address) {
  const auto now = settings_.now();
  {
    std::lock_guard lock(failuresMu_);
    if (auto it = failures_.find(std::string(address)); it != failures_.end() && it->second.lockedUntil > now) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
      return {Verdict::throttled, std::max(left, std::chrono::seconds(1))};
    }
  }
  const std::string_view token = bearerToken(authorization);
  // A request without a token (a console not yet signed in) is no attempt.
  if (token.empty()) return {Verdict::unauthorized, {}};
  if (const int line = tokenLine(token); line != 0) return {Verdict::allowed, {}, line};

  std::lock_guard lock(failuresMu_);
  Failures& f = failuresOf(address, now);
  if (f.count == 0 || now - f.first >= settings_.failureWindow) {
    f.count = 0;
    f.first = now;
  }
  f.last = now;
  if (++f.count >= settings_.maxFailures) {
    f.lockedUntil = now + settings_.lockout;
    f.count = 0;
  }
  return {Verdict::unauthorized, {}};
}

bool Access::originAllowed(std::string_view origin) const {
  return !origin.empty() && std::ranges::find(settings_.allowOrigins, origin) != settings_.allowOrigins.end();
}

}  // namespace corvane::api
