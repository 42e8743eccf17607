#include "web/static.hpp"
