#include "system/status.hpp"
