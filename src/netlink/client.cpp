#include "netlink/client.hpp"
