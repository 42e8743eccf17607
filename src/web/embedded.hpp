#pragma once
// The console's files, compiled into the binary (see cmake/embed.cmake).
#include <array>
#include <span>
#include <string_view>

namespace corvane::web {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/fonts/x.woff2": always starts with '/'
  std::string_view data;
};

// Sorted by path.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace corvane::web
