/*
 * Returns the version text that the build supplies as CORVANE_VERSION.
 */
#include "common/version.hpp"

namespace corvane {

std::string_view version() { return CORVANE_VERSION; }

}  // namespace corvane
