#include "forwarding/forwarding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.hpp"

namespace corvane::forwarding {
namespace {

// nullopt when the switch is missing: the host lacks the family.
std::optional<bool> readFlag(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    if (text.error().code == ENOENT || text.error().code == ENOTDIR) return std::nullopt;
    return false;
  }
  return !text->empty() && (*text)[0] == '1';
}

// /proc/sys files take one write and cannot be replaced by a rename. The
// count a write returns is no proof: Linux 6.1 answers 1 for "1\n" to the
// IPv6 switch once it has changed, and a second write of the rest would be
// refused. The value read back is.
Result<void> writeFlag(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  const char* text = on ? "1\n" : "0\n";
  const ssize_t n = ::write(fd, text, 2);
  const int err = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(pathError("write", path, err));
  auto now = readFile(path);
  if (!now) return std::unexpected(pathError("read back", path, now.error().code));
  if (now->empty() || (*now)[0] != text[0]) {
    std::string got = *now;
    while (!got.empty() && got.back() == '\n') got.pop_back();
    return std::unexpected(Error{"write " + path + ": reads back " + got + " instead of " + text[0], EIO});
  }
  return {};
}

}  // namespace

std::string forwardingSysctl(Forwarding f) {
  const auto flag = [](bool on) { return on ? "1" : "0"; };
  std::string out =
      "# Written by corvane-router (PUT /api/firewall/forwarding): routing between\n"
      "# its zones. Replaced on every change.\n";
  if (f.ipv4) out += std::string("net.ipv4.ip_forward = ") + flag(*f.ipv4) + "\n";
  if (f.ipv6) out += std::string("net.ipv6.conf.all.forwarding = ") + flag(*f.ipv6) + "\n";
  // A key of a family the host lacks would make systemd-sysctl fail at boot.
  if (!f.ipv4 || !f.ipv6) out += "# Families this host does not have are left out.\n";
  return out;
}

bool sameForwarding(const Forwarding& a, const Forwarding& b) {
  const auto same = [](std::optional<bool> x, std::optional<bool> y) { return !x || !y || *x == *y; };
  return same(a.ipv4, b.ipv4) && same(a.ipv6, b.ipv6);
}

std::vector<std::string_view> absentFamilies(const Forwarding& f) {
  std::vector<std::string_view> out;
  if (!f.ipv4) out.push_back("ipv4");
  if (!f.ipv6) out.push_back("ipv6");
  return out;
}

Forwarding Switches::Get() const { return Forwarding{readFlag(paths_.ipv4), readFlag(paths_.ipv6)}; }

Result<Forwarding> Switches::Set(Forwarding f) {
  std::lock_guard lock(mu_);
  const Forwarding before = Get();
  if (!before.ipv4 && !before.ipv6)
    return fail("IP forwarding is not available: neither " + paths_.ipv4 + " nor " + paths_.ipv6 + " exists");
  struct Switch {
    const std::string& path;
    std::optional<bool> was;   // nullopt: the family is absent
    std::optional<bool> want;  // nullopt: left as it is
  };
  const Switch switches[] = {{paths_.ipv4, before.ipv4, f.ipv4}, {paths_.ipv6, before.ipv6, f.ipv6}};
  // Every switch written is put back, the failed one too (its write may
  // have taken): a change is whole or not at all.
  std::vector<const Switch*> written;
  const auto undo = [&]() {
    for (const Switch* s : written) (void)writeFlag(s->path, *s->was);
  };
  Forwarding now = before;
  for (const Switch& s : switches) {
    if (!s.was || !s.want) continue;
    written.push_back(&s);
    if (auto r = writeFlag(s.path, *s.want); !r) {
      undo();
      return std::unexpected(r.error());
    }
  }
  // Each write was read back above: what the switches hold now is known.
  if (before.ipv4 && f.ipv4) now.ipv4 = f.ipv4;
  if (before.ipv6 && f.ipv6) now.ipv6 = f.ipv6;
  const std::string dir = directoryOf(paths_.sysctlFile);
  Result<void> saved = makeDirectories(dir);
  if (!saved) {
    saved = std::unexpected(wrap("failed to create directory " + dir, saved.error()));
  } else if (auto r = writeFileAtomic(paths_.sysctlFile, forwardingSysctl(now)); !r) {
    saved = std::unexpected(wrap("failed to write " + paths_.sysctlFile, r.error()));
  }
  if (!saved) {
    // A switch that cannot be kept would flip back at the next boot without
    // anyone knowing.
    undo();
    return std::unexpected(saved.error());
  }
  return now;
}

}  // namespace corvane::forwarding
