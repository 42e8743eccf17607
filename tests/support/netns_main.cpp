// Entry of the tests that change links, routes and mounts: they must run in
// a network and mount namespace of their own (scripts/netns-run), never on
// the host, so they refuse to start anywhere else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  const char* inNetns = std::getenv("CORVANE_IN_NETNS");
  if (inNetns == nullptr || std::string_view(inNetns) != "1") {
    std::fprintf(stderr, "%s: run under scripts/netns-run, in a namespace of its own\n", argv[0]);
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
