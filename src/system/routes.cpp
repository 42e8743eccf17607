#include "system/routes.hpp"
