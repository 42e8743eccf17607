#pragma once
// The console's files, compiled into the binary (see cmake/embed.cmake).
#include <array>
#include <span>
#include <string_view>

namespace corvane::web {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/fonts/x.woff2": always starts with '/'
  std::string_view data;
  // What the build made of the file (src/precompress): its gzip and Brotli
  // forms, empty where not worth sending, and its entity tag (web/coding.hpp),
  // which the server computes only where it is left empty.
  std::string_view gzip = {};
  std::string_view br = {};
  std::string_view etag = {};
};

// Sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace corvane::web
