#include "common/ip.hpp"
