// An idle server is small: a peak (VmHWM) of at most 12 MiB, at most
// 1.5 MiB of pages of its own (Private_Dirty), only the threads it used, and
// no compressor mapped that it does not use: the console's files come
// compressed from the build.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

constexpr long kPeakLimitKiB = 12 * 1024;
constexpr long kOwnLimitKiB = 1536;
// The main, I/O, checkpoint and supervisor threads and the few workers that
// the requests above needed: workers start on need, not 16 at start-up.
constexpr long kIdleThreadLimit = 8;

// A "Name:   N kB" line of a /proc file; -1 when absent.
long procKiB(const std::string& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stol(line.substr(key.size() + 1));
  return -1;
}

// A binary just linked is still dirty in the page cache, and its mapped
// pages count as the process's own (Private_Dirty) until they are written
// back: 3 MiB against 1.2 MiB for the same binary once synced. The figure is
// taken as an installed binary gives it.
void writeBackBinary() {
  const int fd = ::open(CORVANE_BINARY, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << CORVANE_BINARY;
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
}

TEST(Memory, IdleServerPeakAndOwnPages) {
  writeBackBinary();
  test::LocalServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  ASSERT_EQ(test::http(server.port, "GET", "/api/system/status").status, 200);
  // A console file in each form, so that serving them is in the figures.
  for (const char* accept : {"br", "gzip", "identity"}) {
    auto r = test::http(server.port, "GET", "/", {}, {{"Accept-Encoding", accept}});
    ASSERT_EQ(r.status, 200) << accept;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string proc = "/proc/" + std::to_string(server.process.pid());
  const long peak = procKiB(proc + "/status", "VmHWM");
  const long rss = procKiB(proc + "/status", "VmRSS");
  const long own = procKiB(proc + "/smaps_rollup", "Private_Dirty");
  long threads = -1;
  {
    std::ifstream in(proc + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Threads:")) threads = std::stol(line.substr(8));
  }
  figure("idle server: VmHWM {} KiB ({:.1f} MiB), VmRSS {} KiB, Private_Dirty {} KiB ({:.2f} MiB), {} threads", peak,
         static_cast<double>(peak) / 1024, rss, own, static_cast<double>(own) / 1024, threads);
  ASSERT_GT(peak, 0);
  ASSERT_GT(own, 0);
  EXPECT_LE(peak, kPeakLimitKiB);
  EXPECT_LE(own, kOwnLimitKiB);
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, kIdleThreadLimit);

  const std::string maps = test::readFile(proc + "/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* lib : {"libbrotlienc", "libbrotlicommon", "libzopfli"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped:\n" << maps;
}

}  // namespace
}  // namespace corvane::stress
