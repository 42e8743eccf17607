// The metadata directory on a full file system (a tiny tmpfs filled up): a
// change answers 500 with the system's error, stays in memory (the
// interface shows it), and the old file is left intact; once there is room
// again the next change writes everything.
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

using nlohmann::json;

TEST(FullDisk, ChangeKeptInMemoryOldFileIntact) {
  test::TempDir dir;
  const std::string mnt = dir.file("small");
  std::filesystem::create_directory(mnt);
  // Inside the test's own mount namespace only.
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << errno;
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};

  const std::string meta = mnt + "/corvane/metadata.json";
  test::LocalServer server(meta);
  ASSERT_TRUE(server.ready()) << server.why();
  const auto port = server.port;

  auto r = test::http(port, "POST", "/api/interfaces/lo/metadata", R"({"role":"LAN","description":"before"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string before = test::readFile(meta);
  ASSERT_FALSE(before.empty());

  // Fill the file system to the last byte.
  const std::string filler = mnt + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {}
  }
  {
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    while (out.put('x')) {}
  }

  const std::string longer(8 * 1024, 'd');
  r = test::http(port, "POST", "/api/interfaces/lo/metadata",
                 R"({"role":"WAN","description":")" + longer + R"("})");
  auto body = json::parse(r.body, nullptr, false);
  const std::string message = body.is_object() ? body.value("message", "") : "";
  figure("full disk: answer {} {}", r.status, message);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(message.find("no space left on device"), std::string::npos) << r.body;

  auto lo = json::parse(test::http(port, "GET", "/api/interfaces/lo").body, nullptr, false);
  EXPECT_EQ(lo.value("role", ""), "WAN");
  EXPECT_EQ(lo.value("description", ""), longer);
  EXPECT_EQ(test::readFile(meta), before);
  int stray = 0;
  for (const auto& e : std::filesystem::directory_iterator(mnt + "/corvane"))
    if (e.path().filename() != "metadata.json") ++stray;
  figure("full disk: old file intact: {}, leftover temporary files: {}", test::readFile(meta) == before, stray);
  EXPECT_EQ(stray, 0);

  // Room again: the next change saves the whole store, the earlier one too.
  std::filesystem::remove(filler);
  r = test::http(port, "POST", "/api/interfaces/eth9/metadata", R"({"role":"DMZ","description":"after"})");
  EXPECT_EQ(r.status, 200) << r.body;
  auto saved = json::parse(test::readFile(meta), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["interfaces"]["lo"].value("role", ""), "WAN");
  EXPECT_EQ(saved["interfaces"]["eth9"].value("role", ""), "DMZ");
  EXPECT_TRUE(server.process.running());
}

}  // namespace
}  // namespace corvane::stress
