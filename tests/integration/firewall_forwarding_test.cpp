// IP forwarding against the kernel's own switches, in the test's namespace
// (scripts/netns-run): a change is whole or not at all, so a sysctl.d file
// or a switch that cannot be written leaves both switches as they were; a
// family the host lacks (booted with ipv6.disable=1, here a tmpfs hiding
// /proc/sys/net/ipv6 in the test's mount namespace) is reported absent,
// left out of the file and of a checkpoint's rollback, and the other family
// is switched all the same.
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "firewall/manager.hpp"
#include "support/harness.hpp"

namespace corvane::firewall {
namespace {

using nlohmann::json;

constexpr const char* kIPv4 = "/proc/sys/net/ipv4/ip_forward";
constexpr const char* kIPv6 = "/proc/sys/net/ipv6/conf/all/forwarding";

// The switch as the kernel has it: "0" or "1".
std::string kernel(const char* path) {
  std::string text = test::readFile(path);
  return text.substr(0, text.find('\n'));
}

bool setKernel(const char* path, bool on) { return test::writeFile(path, on ? "1\n" : "0\n"); }

class ForwardingSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("CORVANE_IN_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-run";
  }
};

TEST_F(ForwardingSwitches, AreKeptInTheFileOrPutBack) {
  struct Case {
    std::string what;
    std::function<void(Paths&, const test::TempDir&)> spoil;
    std::string error;  // the start of the error
  };
  const Case cases[] = {
      {"works", [](Paths&, const test::TempDir&) {}, ""},
      // A directory where the file goes makes the rename fail, even for root.
      {"sysctl.d file cannot be replaced",
       [](Paths&, const test::TempDir& d) { std::filesystem::create_directories(d.file("sysctl.d/fwd.conf")); },
       "failed to write "},
      {"sysctl.d directory cannot be made",
       [](Paths& p, const test::TempDir& d) {
         test::writeFile(d.file("blocked"), "");
         p.sysctlFile = d.file("blocked/fwd.conf");
       },
       "failed to create directory "},
      // The IPv4 switch is written first, so it must be put back.
      {"IPv6 switch cannot be written",
       [](Paths& p, const test::TempDir& d) {
         std::filesystem::create_directories(d.file("ipv6-switch"));
         p.ipv6Forwarding = d.file("ipv6-switch");
       },
       "open "},
  };
  for (const Case& c : cases) {
    for (const bool from : {false, true}) {
      SCOPED_TRACE(c.what + (from ? ", turning off" : ", turning on"));
      test::TempDir d;
      Paths paths;
      paths.config = d.file("firewall.json");
      paths.sysctlFile = d.file("sysctl.d/fwd.conf");
      c.spoil(paths, d);
      ASSERT_TRUE(setKernel(kIPv4, from) && setKernel(kIPv6, from));
      Manager m(paths, 8080, Host{});
      auto r = m.forwarding().Set(!from);
      const std::string want = from ? "0" : "1";
      if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(*r, (Forwarding{!from, !from}));
        EXPECT_EQ(kernel(kIPv4), want);
        EXPECT_EQ(kernel(kIPv6), want);
        const std::string file = test::readFile(paths.sysctlFile);
        EXPECT_NE(file.find("\nnet.ipv4.ip_forward = " + want + "\n"), std::string::npos) << file;
        EXPECT_NE(file.find("\nnet.ipv6.conf.all.forwarding = " + want + "\n"), std::string::npos) << file;
        continue;
      }
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
      // A failure that took effect would be lost at the next boot.
      EXPECT_EQ(kernel(kIPv4), from ? "1" : "0");
      EXPECT_EQ(kernel(kIPv6), from ? "1" : "0");
      EXPECT_FALSE(std::filesystem::is_regular_file(paths.sysctlFile));
    }
  }
}

// IPv6 hidden as on a host booted with ipv6.disable=1, for the server
// started here.
class WithoutIPv6 : public ForwardingSwitches {
 protected:
  void SetUp() override {
    ForwardingSwitches::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::mount("tmpfs", "/proc/sys/net/ipv6", "tmpfs", 0, "mode=0555"), 0) << std::strerror(errno);
    mounted_ = true;
    ASSERT_FALSE(std::filesystem::exists(kIPv6));
    ASSERT_TRUE(setKernel(kIPv4, false));
    server_ = std::make_unique<test::LocalServer>();
    ASSERT_TRUE(server_->ready()) << server_->why();
  }
  void TearDown() override {
    server_.reset();
    if (mounted_) (void)::umount("/proc/sys/net/ipv6");
  }

  std::pair<int, json> call(std::string_view method, std::string_view path, std::string_view body = {}) {
    test::HttpResponse r = test::http(server_->port, method, path, body);
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  std::string sysctlFile() { return test::readFile(server_->dir.file("sysctl.conf")); }

  bool mounted_ = false;
  std::unique_ptr<test::LocalServer> server_;
};

TEST_F(WithoutIPv6, TheOtherFamilyIsSwitchedAndKept) {
  auto [status, body] = call("PUT", "/api/firewall/forwarding", R"({"enabled":true})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, json::parse(R"({"success":true,"ipv4":true,"ipv6":false,"absent":["ipv6"]})"));
  EXPECT_EQ(kernel(kIPv4), "1");
  std::string file = sysctlFile();
  EXPECT_NE(file.find("\nnet.ipv4.ip_forward = 1\n"), std::string::npos) << file;
  // systemd-sysctl would fail at boot on a key it cannot find.
  EXPECT_EQ(file.find("net.ipv6"), std::string::npos) << file;
  auto [got, fw] = call("GET", "/api/firewall");
  ASSERT_EQ(got, 200);
  EXPECT_EQ(fw["forwarding"], json::parse(R"({"ipv4":true,"ipv6":false,"absent":["ipv6"]})"));

  std::tie(status, body) = call("PUT", "/api/firewall/forwarding", R"({"enabled":false})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, json::parse(R"({"success":true,"ipv4":false,"ipv6":false,"absent":["ipv6"]})"));
  EXPECT_EQ(kernel(kIPv4), "0");
  file = sysctlFile();
  EXPECT_NE(file.find("\nnet.ipv4.ip_forward = 0\n"), std::string::npos) << file;
}

TEST_F(WithoutIPv6, ACheckpointPutsBackTheFamilyThereIs) {
  auto [status, body] = call("POST", "/api/checkpoint", R"({"timeout":60})");
  ASSERT_EQ(status, 201) << body;
  std::tie(status, body) = call("PUT", "/api/firewall/forwarding", R"({"enabled":true})");
  ASSERT_EQ(status, 200) << body;
  ASSERT_EQ(kernel(kIPv4), "1");

  std::tie(status, body) = call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["failed"], json::array()) << body;
  EXPECT_EQ(body["steps"], 1) << body;
  EXPECT_EQ(kernel(kIPv4), "0");
  const std::string file = sysctlFile();
  EXPECT_NE(file.find("\nnet.ipv4.ip_forward = 0\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("net.ipv6"), std::string::npos) << file;
}

}  // namespace
}  // namespace corvane::firewall
