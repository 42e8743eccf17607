/*
 * Guards the API with bearer tokens and edits the file that lists them. A request goes through
 * Access::check, which first looks for a lockout on the client's address, then hashes the
 * presented token, compares it with the current entries, and records either a request or a
 * failure. The entries are an immutable list behind a shared pointer: setTokens swaps in a new one
 * under tokensMu_, while failuresMu_ separately guards the failure records. addToken and
 * removeToken lock, read, parse and replace the file; a running Access sees their change only
 * after Reload.
 */
#include "api/access.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/atomic_file.hpp"
#include "common/quote.hpp"
#include "http/message.hpp"

namespace corvane::api {
namespace {

using Clock = std::chrono::steady_clock;

// The carriage return lets files with CRLF line ends parse; forEachLine has already taken off the
// line feed.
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
  // A bare "Bearer" stops here, so rest below has at least one character and front() is defined.
  if (authorization.size() <= kScheme.size() ||
      !http::equalsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme))
    return {};
  const std::string_view rest = authorization.substr(kScheme.size());
  // Without a blank after the scheme, "Bearerabc" would pass as the token "abc".
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  return trim(rest);
}

// EVP_sha256 writes 32 bytes, so Digest must hold at least that many.
Digest sha256(std::string_view text) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

constexpr std::string_view kDigestPrefix = "sha256:";
constexpr std::string_view kLineForm = "NAME SCOPE sha256:HEX";
// 256 bits: as strong as the digest that stands for it.
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kFileLimit = 1 << 20;
// Must stay free of the 077 bits: readTokenContent would refuse a file written with any of them.
constexpr unsigned kFileMode = 0600;

std::string hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Takes exactly 64 digits, two for each of the 32 bytes, in either case; hex() writes lower case.
std::optional<Digest> parseHex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Digest d{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    // The first digit of a pair moves up when the second arrives: "a7" gives 0x0a, then 0xa0 | 7 =
    // 0xa7. This needs d to start zeroed.
    d[i / 2] = static_cast<unsigned char>(d[i / 2] << 4 | v);
  }
  return d;
}

// RFC 4648 section 5, without padding.
std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Three bytes become four characters. A 32-byte token makes ten full groups (40 characters) and
  // leaves two bytes, which give three more: 43 in all.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One byte left gives two characters, two give three, the low bits filled with zeros: 0xff alone
  // gives indexes 63 and 48, "_w".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = bytes[i] << 16 | (rest > 1 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest > 1) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Runs of blanks count as one separator, so no field is empty: "a \t b" gives "a" and "b". The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto b = line.find_first_not_of(kSpace);
    if (b == std::string_view::npos) break;
    line.remove_prefix(b);
    const auto e = line.find_first_of(kSpace);
    out.push_back(line.substr(0, e));
    if (e == std::string_view::npos) break;
    line.remove_prefix(e);
  }
  return out;
}

// The reverse of scopeName; the match is exact, so "Admin" is refused.
std::optional<Scope> parseScope(std::string_view s) {
  if (s == "read") return Scope::read;
  if (s == "admin") return Scope::admin;
  return std::nullopt;
}

std::string numbers(const std::vector<int>& lines) {
  std::string out;
  for (int n : lines) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// The file's content after the checks that the server makes before it
// trusts the tokens in it; nullopt when it is missing and missingOk.
Result<std::optional<std::string>> readTokenContent(const std::string& path, bool missingOk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Success with an empty optional means "no file yet", which lets addToken create the first
    // one; any other failure to open is an error.
    if (errno == ENOENT && missingOk) return std::optional<std::string>{};
    return std::unexpected(wrap("token file", pathError("open", path, errno)));
  }
  // Closes the descriptor on each return below, the refusals included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(wrap("token file", pathError("stat", path, errno)));
  if (!S_ISREG(st.st_mode)) return fail("token file " + path + " is not a regular file");
  // Any group or other bit is enough to refuse: 0640 & 077 is 040. Modes 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail("token file " + path + " has permissions " + mode +
                ", which let group or others read it: allow only its owner (chmod 600)");
  }
  // Read from the descriptor whose mode was checked, not the path again.
  auto content = readOpenFile(fd, path, kFileLimit);
  if (!content) return std::unexpected(wrap("token file", content.error()));
  if (content->size() > kFileLimit) return fail("token file " + path + " is larger than 1 MiB");
  return std::optional<std::string>(std::move(*content));
}

// Holds the token file's directory locked while an edit reads and replaces
// the file: two -add-token runs at once would each write the file they
// read, and the first one's line would be lost. The directory, because the
// file itself is replaced by a rename under the lock.
class EditLock {
 public:
  static Result<EditLock> take(const std::string& path) {
    const auto slash = path.rfind('/');
    // "tokens" gives ".", "/tokens" gives "/", and "/etc/x/tokens" gives "/etc/x". Without the
    // middle case the root directory would become an empty path.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(wrap("token file", pathError("open", dir, errno)));
    // Waits until the other holder lets go; a signal only restarts the wait. The lock is advisory
    // and binds only those that take it, which readTokenFile does not.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(wrap("token file", pathError("lock", dir, err)));
    }
    return EditLock(fd);
  }
  // The source is left with -1, so that just one destructor closes the descriptor and the lock is
  // not dropped while take() hands it out.
  EditLock(EditLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  EditLock& operator=(EditLock&&) = delete;
  ~EditLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  explicit EditLock(int fd) : fd_(fd) {}
  int fd_;
};

// Calls f(number, line) for each line, the line without its line feed.
template <class F>
void forEachLine(std::string_view content, F f) {
  // Numbers start at 1 and count blank lines. A final line feed opens no further line: "a\nb\n"
  // gives two calls, not three.
  for (int number = 1; !content.empty(); ++number) {
    const auto nl = content.find('\n');
    f(number, content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
  }
}

}  // namespace

std::string_view scopeName(Scope scope) { return scope == Scope::read ? "read" : "admin"; }

// Names are written as one field of a line, so blanks must stay out. Leaving out '#' keeps a name
// from reading as a comment or matching a generated "token#3". The empty check is needed because
// all_of accepts an empty range.
bool validTokenName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Goes through the whole file before failing, so one error names all the bad lines, and a single
// bad line means no tokens are returned. A file without tokens is no error here; readTokenFile
// refuses it.
Result<std::vector<Token>> parseTokenFile(std::string_view content, std::string_view path) {
  std::vector<Token> tokens;
  std::vector<int> unreadable;
  std::vector<std::string> repeats;
  forEachLine(content, [&](int number, std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') return;
    const auto parts = fields(line);
    Token t;
    t.line = number;
    // A lone word is the token itself, not a digest, even if it looks like one. It is hashed here
    // and named by its line, so moving the line changes the name.
    if (parts.size() == 1) {
      t.name = "token#" + std::to_string(number);
      t.named = false;
      t.digest = sha256(parts[0]);
    } else {
      // With two fields, or more than three, both values stay empty and the line is reported as
      // unreadable.
      const auto scope = parts.size() == 3 ? parseScope(parts[1]) : std::nullopt;
      const auto digest = parts.size() == 3 && parts[2].starts_with(kDigestPrefix)
                              ? parseHex(parts[2].substr(kDigestPrefix.size()))
                              : std::nullopt;
      if (!scope || !digest || !validTokenName(parts[0])) {
        unreadable.push_back(number);
        return;
      }
      t.name = parts[0];
      t.scope = *scope;
      t.digest = *digest;
    }
    // Only accepted lines are compared. As bare tokens are hashed too, a bare token and a line
    // holding its digest count as one token.
    for (const Token& earlier : tokens) {
      // Two lines of one name would make the audit trail ambiguous; two of
      // one token would give it two names.
      if (earlier.name == t.name) {
        repeats.push_back(fmt::format("line {} repeats the name of line {}", number, earlier.line));
        return;
      }
      if (earlier.digest == t.digest) {
        repeats.push_back(fmt::format("line {} holds the token of line {}", number, earlier.line));
        return;
      }
    }
    tokens.push_back(std::move(t));
  });
  if (unreadable.empty() && repeats.empty()) return tokens;
  std::string message = fmt::format("token file {}:", path);
  if (!unreadable.empty())
    message += fmt::format(" {} {} cannot be read (a line holds {}, or a token alone)",
                           unreadable.size() == 1 ? "line" : "lines", numbers(unreadable), kLineForm);
  for (std::size_t i = 0; i < repeats.size(); ++i)
    message += (i == 0 && unreadable.empty() ? " " : "; ") + repeats[i];
  return fail(message);
}

Result<std::vector<Token>> readTokenFile(const std::string& path) {
  auto content = readTokenContent(path, false);
  if (!content) return std::unexpected(content.error());
  auto tokens = parseTokenFile(**content, path);
  if (!tokens) return tokens;
  // Checked here and not in parseTokenFile, because addToken must be able to start from a file
  // without tokens.
  if (tokens->empty()) return fail("token file " + path + " holds no token");
  return tokens;
}

// Returns the new token in clear. The file receives only its digest, so the caller has to show or
// store it now.
Result<std::string> addToken(const std::string& path, std::string_view name, Scope scope) {
  if (!validTokenName(name))
    return fail(fmt::format("token name {} may hold only letters, digits, '.', '_' and '-'", goQuote(name)));
  // Taken before the read and held until return, so that no other edit comes between reading and
  // replacing.
  auto lock = EditLock::take(path);
  if (!lock) return std::unexpected(lock.error());
  auto content = readTokenContent(path, true);
  if (!content) return std::unexpected(content.error());
  // A new file starts with a comment line, which the parser skips.
  std::string text = content->value_or("# Access tokens of corvane-router: NAME SCOPE sha256:HEX, one a line.\n");
  auto tokens = parseTokenFile(text, path);
  if (!tokens) return std::unexpected(tokens.error());
  if (std::ranges::any_of(*tokens, [&](const Token& t) { return t.name == name; }))
    return fail(fmt::format("token file {} already holds a token named {}", path, goQuote(name)));

  std::array<unsigned char, kTokenBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return fail("no random bytes for a token: the system's random source failed");
  std::string token = base64url(random);
  // These bytes are the token in another form. OPENSSL_cleanse is used because a plain memset
  // before the end of scope may be optimised away.
  OPENSSL_cleanse(random.data(), random.size());

  // Otherwise the new entry would run on from an unfinished last line and spoil both.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += fmt::format("{} {} {}{}\n", name, scopeName(scope), kDigestPrefix, hex(sha256(token)));
  if (auto r = writeFileAtomic(path, text, kFileMode); !r) return std::unexpected(wrap("token file", r.error()));
  return token;
}

Result<void> removeToken(const std::string& path, std::string_view name) {
  auto lock = EditLock::take(path);
  if (!lock) return std::unexpected(lock.error());
  auto content = readTokenContent(path, false);
  if (!content) return std::unexpected(content.error());
  auto tokens = parseTokenFile(**content, path);
  if (!tokens) return std::unexpected(tokens.error());
  // The name is not held to validTokenName, so a bare line can be removed by its generated name,
  // such as "token#3".
  const auto it = std::ranges::find(*tokens, name, &Token::name);
  if (it == tokens->end()) return fail(fmt::format("token file {} holds no token named {}", path, goQuote(name)));
  // A file without tokens is refused on reload, and the tokens in use stay:
  // the one removed would go on working.
  if (tokens->size() == 1)
    return fail(fmt::format("{} is the only token of {}: add another before removing it", goQuote(name), path));
  // Comments and blank lines are copied as they stand. Bare tokens further down move up a line, so
  // their generated names change at the next load.
  std::string text;
  forEachLine(**content, [&](int number, std::string_view line) {
    if (number == it->line) return;
    text += line;
    text += '\n';
  });
  if (auto r = writeFileAtomic(path, text, kFileMode); !r) return std::unexpected(wrap("token file", r.error()));
  return {};
}

// Tokens given directly all get admin scope and are named by position, from "token#1". path_ stays
// empty, which makes Reload do nothing.
Access::Access(const std::vector<std::string>& tokens, AccessSettings settings) : settings_(std::move(settings)) {
  std::vector<Token> numbered;
  for (const auto& t : tokens) {
    const int line = static_cast<int>(numbered.size()) + 1;
    numbered.push_back({"token#" + std::to_string(line), Scope::admin, sha256(t), line, false});
  }
  setTokens(std::move(numbered));
}

Result<std::unique_ptr<Access>> Access::Load(const std::string& path, AccessSettings settings) {
  auto tokens = readTokenFile(path);
  if (!tokens) return std::unexpected(tokens.error());
  auto access = std::make_unique<Access>(std::vector<std::string>{}, std::move(settings));
  access->setTokens(std::move(*tokens));
  access->path_ = path;
  return access;
}

// The file is read and checked in full before the swap, so on an error the tokens in use stay in
// force.
Result<void> Access::Reload() {
  if (path_.empty()) return {};
  auto tokens = readTokenFile(path_);
  if (!tokens) return std::unexpected(tokens.error());
  setTokens(std::move(*tokens));
  return {};
}

// Lists the entries without a name of their own: line numbers after Load, positions for tokens
// given to the constructor.
std::vector<int> Access::bareLines() const {
  std::vector<int> out;
  for (const Entry& e : *entries())
    if (!e.token.named) out.push_back(e.token.line);
  return out;
}

// Builds a new list instead of changing the old one, which requests may still be reading. The lock
// covers the build too, as it reads entries_.
void Access::setTokens(std::vector<Token> tokens) {
  auto next = std::make_shared<Entries>();
  std::lock_guard lock(tokensMu_);
  for (Token& t : tokens) {
    // An entry with the same name and scope keeps its counter, even if its digest changed. The
    // counter is shared, so requests still using the old list are counted in the new one.
    std::shared_ptr<std::atomic<std::uint64_t>> requests;
    if (entries_)
      for (const Entry& e : *entries_)
        if (e.token.name == t.name && e.token.scope == t.scope) requests = e.requests;
    if (!requests) requests = std::make_shared<std::atomic<std::uint64_t>>(0);
    next->push_back({std::move(t), std::move(requests)});
  }
  entries_ = std::move(next);
}

// The lock covers only the copy of the pointer; callers then read the list without it.
std::shared_ptr<const Access::Entries> Access::entries() const {
  std::lock_guard lock(tokensMu_);
  return entries_;
}

// Only digests are kept and compared: equal length whatever was sent, so
// neither the tokens' length nor their bytes show in the time taken. Every
// token is compared and the match picked without a branch, so the time
// does not tell whether or which one matched either.
int Access::find(const Entries& entries, std::string_view presented) {
  const Digest d = sha256(presented);
  int found = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int equal = CRYPTO_memcmp(entries[i].token.digest.data(), d.data(), d.size()) == 0;
    // A match turns equal into a mask of all ones, a miss into zero. A match at index 2 sets found
    // to 3 and returns 2; no match leaves 0 and returns -1.
    found |= -equal & static_cast<int>(i + 1);
  }
  return found - 1;
}

// Unlike check, this counts neither a request nor a failure and ignores lockouts.
std::shared_ptr<const Token> Access::identify(std::string_view authorization) const {
  const std::string_view token = bearerToken(authorization);
  if (token.empty()) return nullptr;
  auto set = entries();
  const int i = find(*set, token);
  if (i < 0) return nullptr;
  // The returned pointer shares ownership of the whole list, so the token stays valid after a
  // reload.
  return std::shared_ptr<const Token>(set, &(*set)[static_cast<std::size_t>(i)].token);
}

std::vector<Access::Requests> Access::requestCounts() const {
  std::vector<Requests> out;
  for (const Entry& e : *entries())
    out.push_back({e.token.name, e.token.scope, e.requests->load(std::memory_order_relaxed)});
  return out;
}

// The caller must hold failuresMu_, also while it uses the returned reference. Room is made only
// for a new address: first records neither locked nor within their window go, then, if that frees
// nothing, the one whose last failure is oldest.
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

// The lockout comes first: while it lasts, even a right token from that address is throttled, and
// nothing is hashed or counted.
Access::Check Access::check(std::string_view authorization, std::string_view address) {
  const auto now = settings_.now();
  {
    std::lock_guard lock(failuresMu_);
    if (auto it = failures_.find(std::string(address)); it != failures_.end() && it->second.lockedUntil > now) {
      // Rounded up, so that a client waiting that long does not come back early: 1.2 s left is
      // given as 2 s.
      const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.lockedUntil - now);
      return {Verdict::throttled, std::max(left, std::chrono::seconds(1)), nullptr};
    }
  }
  const std::string_view token = bearerToken(authorization);
  // A request without a token (a console not yet signed in) is no attempt.
  if (token.empty()) return {Verdict::unauthorized, {}, nullptr};
  auto set = entries();
  if (const int i = find(*set, token); i >= 0) {
    const Entry& e = (*set)[static_cast<std::size_t>(i)];
    e.requests->fetch_add(1, std::memory_order_relaxed);
    return {Verdict::allowed, {}, std::shared_ptr<const Token>(set, &e.token)};
  }

  std::lock_guard lock(failuresMu_);
  Failures& f = failuresOf(address, now);
  // The window runs from its first failure and is not extended by later ones.
  if (f.count == 0 || now - f.first >= settings_.failureWindow) {
    f.count = 0;
    f.first = now;
  }
  f.last = now;
  // With maxFailures at 5, the fifth failure sets the lockout but is itself answered unauthorized;
  // the next request is throttled. Resetting the count gives the address a fresh start once the
  // lockout ends.
  if (++f.count >= settings_.maxFailures) {
    f.lockedUntil = now + settings_.lockout;
    f.count = 0;
  }
  return {Verdict::unauthorized, {}, nullptr};
}

// Compares the whole text, case included, with no wildcards. An empty origin is refused even if
// the list holds an empty entry.
bool Access::originAllowed(std::string_view origin) const {
  return !origin.empty() && std::ranges::find(settings_.allowOrigins, origin) != settings_.allowOrigins.end();
}

}  // namespace corvane::api
