/*
 * Turns a finished request and its response into one line of text. The body is measured for
 * nesting before it is parsed, then copied into a reduced tree with members masked and shortened,
 * and only that copy is printed. The functions share no mutable state. auditLine reads the final
 * status and the answer's body, so it has to run after the handler has filled the response.
 */
#include "api/audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "api/lower.hpp"
#include "common/utf8.hpp"

namespace corvane::api {
namespace {

// Enough to tell one address, name or rule from another; a whole firewall
// configuration stays one readable line.
constexpr std::size_t kTextLimit = 64;
constexpr std::size_t kListLimit = 8;
constexpr std::size_t kLineLimit = 1024;
constexpr std::string_view kMasked = "***";
// Rendering recurses; a hostile body nested deeper is shown by its size.
constexpr std::size_t kDepthLimit = 32;

// Name parts of members that hold credentials; matched anywhere in the
// lower-cased name ("api_token", "PreSharedKey").
constexpr std::array<std::string_view, 8> kSecretNames{"token",      "secret", "password", "passwd",
                                                       "passphrase", "key",    "auth",     "credential"};

// Matching parts of names errs towards masking: "keyboard" contains "key" and is masked as well.
bool secretName(std::string_view name) {
  const std::string lower = toLowerUnicode(name);
  return std::ranges::any_of(kSecretNames,
                             [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

// Cuts at a character boundary and marks the cut.
std::string cut(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = 0;
  // Steps by whole characters: with limit 64, a two-byte character starting at offset 63 would end
  // at 65, so the cut falls at 63. The mark comes on top of the limit. Progress relies on decode
  // giving a size above zero.
  while (end < s.size()) {
    const std::size_t next = end + utf8::decode(s, end).size;
    if (next > limit) break;
    end = next;
  }
  return std::string(s.substr(0, end)) + "…";
}

nlohmann::json essentials(const nlohmann::json& v) {
  using json = nlohmann::json;
  switch (v.type()) {
    case json::value_t::object: {
      json out = json::object();
      // The whole name is tested, not the cut one, so a telling word past the limit still masks. A
      // masked member is not descended into, whatever its type; null stays visible, showing that
      // no value was sent.
      for (const auto& [k, member] : v.items())
        out[cut(k, kTextLimit)] = secretName(k) && !member.is_null() ? json(kMasked) : essentials(member);
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (std::size_t i = 0; i < v.size() && i < kListLimit; ++i) out.push_back(essentials(v[i]));
      // An array of 11 elements gives the first 8 and then the text "… 3 more".
      if (v.size() > kListLimit) out.push_back(fmt::format("… {} more", v.size() - kListLimit));
      return out;
    }
    case json::value_t::string:
      return cut(v.get_ref<const std::string&>(), kTextLimit);
    default:
      return v;
  }
}

// Deepest nesting of arrays and objects, outside strings; stops counting
// past the limit.
std::size_t nesting(std::string_view body) {
  // Works on raw text, valid JSON or not, because it has to run before the parser. A closing
  // bracket at depth zero is ignored, as the unsigned depth would wrap.
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size() && deepest <= kDepthLimit; ++i) {
    const char c = body[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and brackets after it are
      // not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool changesState(std::string_view method, std::string_view pattern) {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS") return false;
  // "POST /api/vlans" gives "/api/vlans"; a pattern without a space is taken as the path itself.
  const auto space = pattern.find(' ');
  const std::string_view path = space == std::string_view::npos ? pattern : pattern.substr(space + 1);
  return path == "/api" || path.starts_with("/api/");
}

std::string bodyEssentials(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return "-";
  if (nesting(body) > kDepthLimit) return fmt::format("({} bytes, nested too deep)", body.size());
  // With exceptions off, bad input gives a discarded value instead of a throw.
  const auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) return fmt::format("({} bytes, not JSON)", body.size());
  // dump escapes control characters, so the line stays one line.
  return cut(essentials(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kLineLimit);
}

std::string auditLine(const http::Request& r, const http::Response& w, std::string_view tokenName) {
  std::string line = fmt::format("audit: {}{}{} {} {} {} -> {}", r.remoteAddress.empty() ? "-" : r.remoteAddress,
                                 tokenName.empty() ? "" : " ", tokenName, r.method, r.path(),
                                 r.bodyTooLarge ? "(too large)" : bodyEssentials(r.body), w.status);
  if (w.status >= 400) {
    // The message is dumped as a JSON string, so quotes and line breaks in it are escaped and
    // invalid UTF-8 is replaced instead of throwing. The contains test has to come first:
    // operator[] on a const object requires the key to exist.
    const auto answer = nlohmann::json::parse(w.content(), nullptr, false);
    if (answer.is_object() && answer.contains("message") && answer["message"].is_string())
      line += ": " + cut(nlohmann::json(answer["message"].get_ref<const std::string&>())
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         kLineLimit);
  }
  return line;
}

}  // namespace corvane::api
