#include "network/persistence.hpp"
