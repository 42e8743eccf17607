#pragma once
// How a console file is sent, decided alike by the build, which compresses
// the files and tags them (src/precompress), and by the server, which
// answers with what the build made: the type by name, which files get
// compressed forms, and the entity tag of the bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/ascii.hpp"

namespace corvane::web {

struct ByExtension {
  std::string_view ext;
  std::string_view type;
};

inline constexpr ByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},    {".woff2", "font/woff2"},
    {".woff", "font/woff"},                 {".svg", "image/svg+xml"},
    {".png", "image/png"},                  {".ico", "image/x-icon"},
    {".json", "application/json"},          {".txt", "text/plain; charset=utf-8"},
};

// Content-Type by the name's extension.
inline std::string_view contentType(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  const std::string ext = asciiLower(path.substr(dot));
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

inline bool compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") || type == "image/svg+xml";
}

// Files shorter than this go plain: a coding's overhead would outweigh it.
inline constexpr std::size_t kMinCodedSize = 1024;

// Whether a file gets compressed forms at all; a form is kept only when it
// comes out smaller than the file.
inline bool worthCoding(std::string_view path, std::size_t size) {
  return size >= kMinCodedSize && compressible(contentType(path));
}

// FNV-1a over the bytes, as 16 hex digits: the tag changes whenever the
// content does. The coded forms add "-gz" or "-br" to it.
inline std::string entityTag(std::string_view data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[19];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace corvane::web
