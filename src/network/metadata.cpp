#include "network/metadata.hpp"
