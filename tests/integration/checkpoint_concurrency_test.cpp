// Checkpoint operations racing with changes, in process: changes hold the
// shared side of the guard as the API's handlers do, while the main thread
// opens, extends, rolls back and confirms. Nothing may deadlock or fail, and
// a rollback with no change running restores the state its checkpoint saw.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "checkpoint/checkpoints.hpp"
#include "checkpoint_fixture.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"

namespace corvane::checkpoint {
namespace {

using test::ip;
using test::linkState;

TEST(CheckpointConcurrency, ChangesAndCheckpointOperationsInterleave) {
  ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
  ASSERT_TRUE(ip("link add a0 type veth peer name b0"));
  ASSERT_TRUE(ip("link set a0 up"));
  ASSERT_TRUE(ip("addr add 10.40.0.1/24 dev a0"));

  test::TempDir dir;
  network::MetadataManager meta(dir.file("meta.json"));
  network::Manager net(meta);
  std::atomic<int> logged{0};
  std::atomic<int> rolledBack{0};  // as the checkpoints report it, not as this test asked
  Checkpoints checkpoints(net, meta, dir.file("run"), [&](std::string_view line) {
    ++logged;
    // With nothing to undo a rollback "ended", else it "rolled back".
    if (line.find(" rolled back (request)") != std::string_view::npos ||
        line.find(" ended (request)") != std::string_view::npos)
      ++rolledBack;
  });
  checkpoints.Start();

  std::atomic<bool> stop{false};
  std::atomic<int> changeFailures{0};
  // Each change is made and undone under one hold of the guard, with time
  // between the two: a snapshot or a rollback that ran inside it would see
  // half a change, and the rollback would then have something to do.
  auto changer = [&](int n) {
    const std::string address = "10.41." + std::to_string(n) + ".1/24";
    for (int i = 0; !stop; ++i) {
      auto guard = checkpoints.guardChange();
      Result<void> made, undone;
      switch ((n + i) % 4) {
        case 0:
          made = net.SetInterfaceMTU("a0", 1300 + n);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          undone = net.SetInterfaceMTU("a0", 1500);
          break;
        case 1:
          made = net.SetInterfaceState("a0", false);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          undone = net.SetInterfaceState("a0", true);
          break;
        case 2:
          made = net.AddInterfaceIP("a0", address);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          undone = net.DeleteInterfaceIP("a0", address);
          break;
        case 3:
          made = meta.Set("a0", "role" + std::to_string(n), "");
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          undone = meta.Delete("a0");
          break;
      }
      if (!made || !undone) ++changeFailures;
    }
  };
  std::vector<std::thread> changers;
  // A failed assertion returns early: the changers must still be joined.
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{stop, changers};
  for (int n = 0; n < 4; ++n) changers.emplace_back(changer, n);

  int rollbacksAsked = 0;
  for (int round = 0; round < 20; ++round) {
    auto opened = checkpoints.Open(600);
    ASSERT_TRUE(opened) << opened.error().message;
    auto again = checkpoints.Open(600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::conflict);
    ASSERT_TRUE(checkpoints.Extend(30));
    if (round % 2 == 0) {
      auto outcome = checkpoints.Rollback();
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->steps, 0);
      EXPECT_TRUE(outcome->failed.empty())
          << outcome->failed.front().step << ": " << outcome->failed.front().error;
      EXPECT_EQ(outcome->id, opened->id);
      const auto last = checkpoints.Get().lastRollback;
      ASSERT_TRUE(last);
      EXPECT_EQ(last->id, opened->id);
      EXPECT_EQ(last->reason, "request");
      ++rollbacksAsked;
    } else {
      ASSERT_TRUE(checkpoints.Confirm());
    }
    auto closed = checkpoints.Confirm();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, ErrorKind::notFound);
  }
  stop = true;
  for (auto& t : changers) t.join();
  EXPECT_EQ(changeFailures, 0);
  EXPECT_EQ(rollbacksAsked, 10);
  EXPECT_EQ(rolledBack, rollbacksAsked);

  // Quiet now: a rollback puts back exactly what its checkpoint saw.
  const std::string before = linkState("a0");
  const std::string role = meta.Get("a0").Role;
  ASSERT_TRUE(checkpoints.Open(600));
  ASSERT_TRUE(net.SetInterfaceMTU("a0", 1280));
  ASSERT_TRUE(net.SetInterfaceState("a0", false));
  ASSERT_TRUE(meta.Set("a0", "changed", ""));
  auto outcome = checkpoints.Rollback();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_EQ(linkState("a0"), before);
  EXPECT_EQ(meta.Get("a0").Role, role);
  (void)ip("link del a0");
}

}  // namespace
}  // namespace corvane::checkpoint
