#pragma once
// The program's version, from the Debian changelog at build time.
#include <string_view>

namespace corvane {

std::string_view version();

}  // namespace corvane
