#include "network/manager.hpp"
