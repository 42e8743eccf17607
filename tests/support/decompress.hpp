#pragma once
// Decoders of the answers' content codings, so that tests compare what a
// client would read.
#include <string>
#include <string_view>

namespace corvane::test {

// The whole of a gzip stream; a failure is a test failure.
std::string gunzip(std::string_view in);
// The whole of a Brotli stream of up to 1 MiB; a failure is a test failure.
std::string unbrotli(std::string_view in);

}  // namespace corvane::test
