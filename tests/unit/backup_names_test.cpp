// The pure pieces of a backup: its file name, made safe for a header from
// any host name, and the mapping of a backup's interface names to a host's.
#include <gtest/gtest.h>

#include <chrono>

#include "backup/backup.hpp"

namespace corvane::backup {
namespace {

TEST(BackupFileName, HostNameMadeSafeForTheHeader) {
  // 2026-12-16T23:59:59Z: the date is UTC's, whatever the local zone.
  const auto at = std::chrono::system_clock::from_time_t(1797465599);
  const struct {
    std::string host, want;
  } cases[] = {
      {"gw1", "corvane-gw1-2026-12-16.json"},
      {"gw1.example.net", "corvane-gw1.example.net-2026-12-16.json"},
      {"a\"b;c d\r\nSet-Cookie: x", "corvane-a_b_c_d__Set-Cookie__x-2026-12-16.json"},
      {"r\xc3\xa9seau", "corvane-r__seau-2026-12-16.json"},
      {"", "corvane-router-2026-12-16.json"},
      {"..", "corvane-router-2026-12-16.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileName(c.host, at), c.want) << c.host;
}

TEST(BackupNames, RenamedPresentMissingAndMade) {
  Names names({{"eth0", "enp1s0"}}, {"enp1s0", "eth1"});
  EXPECT_EQ(names.map("eth0"), "enp1s0");
  EXPECT_EQ(names.map("eth1"), "eth1");
  EXPECT_EQ(names.map("eth2"), std::nullopt);
  // A name renamed onto one the host lacks is missing under the backup's name.
  Names other({{"eth0", "eth9"}}, {"eth0"});
  EXPECT_EQ(other.map("eth0"), std::nullopt);
  EXPECT_EQ(other.missing(), (std::set<std::string>{"eth0"}));
  // A link the restore makes is found, by the backup's name too.
  names.made("eth0.10", "enp1s0.10");
  EXPECT_EQ(names.map("eth0.10"), "enp1s0.10");
  EXPECT_EQ(names.map("enp1s0.10"), "enp1s0.10");
  EXPECT_EQ(names.missing(), (std::set<std::string>{"eth2"}));
}

}  // namespace
}  // namespace corvane::backup
