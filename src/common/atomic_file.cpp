#include "common/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

namespace corvane {
namespace {

// Linux's own limit on symlinks followed in one lookup (MAXSYMLINKS).
constexpr int kMaxSymlinks = 40;
// Temporary names are random; a clash with a leftover file is retried.
constexpr int kTempAttempts = 16;
// ".BASE" + kTempMarker + eight hex digits: the name of a temporary file.
constexpr std::string_view kTempMarker = ".tmp";
constexpr std::size_t kTempHexDigits = 8;

std::string temporaryName(std::string_view base, unsigned random) {
  char hex[kTempHexDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x", random);
  // Appended, not "." + string: GCC 12 warns (-Wrestrict) about the
  // insert at the front that operator+ does at -O3.
  std::string name = ".";
  name += base;
  name += kTempMarker;
  name += hex;
  return name;
}

bool isTemporaryName(std::string_view name, std::string_view base) {
  const std::size_t prefix = 1 + base.size() + kTempMarker.size();
  if (name.size() != prefix + kTempHexDigits || name[0] != '.' || name.substr(1, base.size()) != base ||
      name.substr(1 + base.size(), kTempMarker.size()) != kTempMarker)
    return false;
  for (char c : name.substr(prefix))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string baseOf(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Follows symlinks on the last component only, so the write replaces the
// link's target rather than the link. A dangling link resolves to the path it
// names, which is then created.
Result<std::string> resolveTarget(std::string_view path) {
  std::string current(path);
  for (int i = 0; i < kMaxSymlinks; ++i) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(pathError("stat", current, errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(pathError("readlink", current, errno));
    link.resize(static_cast<std::size_t>(n));
    if (!link.empty() && link[0] == '/') {
      current = std::move(link);
    } else {
      std::string dir = directoryOf(current);
      current = dir.empty() ? link : (dir == "/" ? "/" + link : dir + "/" + link);
    }
  }
  return std::unexpected(pathError("open", path, ELOOP));
}

// Removes the temporary file on every path that does not end in the rename.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) (void)::close(fd_);
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }

  // O_EXCL with 0644 lets the kernel apply the umask to a new file without
  // our touching the process-wide umask.
  Result<void> create(const std::string& dir, const std::string& base, std::string_view target,
                      mode_t mode = 0644) {
    std::random_device rd;
    for (int i = 0; i < kTempAttempts; ++i) {
      std::string candidate =
          (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + temporaryName(base, static_cast<unsigned>(rd()));
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return {};
      }
      if (errno != EEXIST) return std::unexpected(pathError("open", target, errno));
    }
    return std::unexpected(pathError("open", target, EEXIST));
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // close() is checked: on some file systems it is where a write error shows.
  Result<void> close(std::string_view target) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(pathError("close", target, errno));
    return {};
  }

  void committed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

Result<void> writeAll(int fd, std::string_view data, std::string_view target) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(pathError("write", target, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string directoryOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // "/a//b" has the directory "/a"; "/x" has "/".
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

namespace {

Result<void> writeAtomic(std::string_view path, std::string_view data, std::optional<mode_t> mode) {
  auto resolved = resolveTarget(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& target = *resolved;

  std::optional<struct stat> existing;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(pathError("open", path, EISDIR));
    existing = st;
  } else if (errno != ENOENT) {
    return std::unexpected(pathError("open", path, errno));
  }

  TempFile tmp;
  std::string dir = directoryOf(target);
  if (auto r = tmp.create(dir, baseOf(target), path, mode.value_or(0644)); !r) return r;
  if (existing) {
    // Keeping the owner needs privilege; without it the file becomes ours.
    // The owner goes first: a change of owner may clear set-id bits.
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())
      (void)::fchown(tmp.fd(), existing->st_uid, existing->st_gid);
  }
  if (mode || existing) {
    if (::fchmod(tmp.fd(), mode ? *mode : existing->st_mode & 07777) != 0)
      return std::unexpected(pathError("chmod", path, errno));
  }
  if (auto r = writeAll(tmp.fd(), data, path); !r) return r;
  if (::fsync(tmp.fd()) != 0) return std::unexpected(pathError("sync", path, errno));
  if (auto r = tmp.close(path); !r) return r;
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return std::unexpected(pathError("rename", path, errno));
  tmp.committed();

  // The rename is durable only once the directory is flushed; the new content
  // is already in place, so a failure here changes nothing for the caller.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    (void)::close(dfd);
  }
  return {};
}

}  // namespace

Result<void> writeFileAtomic(std::string_view path, std::string_view data) {
  return writeAtomic(path, data, std::nullopt);
}

Result<void> writeFileAtomic(std::string_view path, std::string_view data, unsigned mode) {
  return writeAtomic(path, data, static_cast<mode_t>(mode & 07777));
}

std::size_t removeStaleTemporaries(std::string_view path) {
  auto target = resolveTarget(path);
  if (!target) return 0;
  const std::string dir = directoryOf(*target);
  const std::string base = baseOf(*target);
  const std::string dirPath = dir.empty() ? "." : dir;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dirPath.c_str()), ::closedir);
  if (!d) return 0;
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d.get())) {
    if (!isTemporaryName(e->d_name, base)) continue;
    const std::string file = dirPath + "/" + e->d_name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> makeDirectories(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return {};

  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(pathError("mkdir", p, ENOTDIR));
  }
  std::string parent = directoryOf(p);
  if (!parent.empty() && parent != p) {
    if (auto r = makeDirectories(parent); !r) return r;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(pathError("mkdir", p, err));
  }
  return {};
}

Result<std::string> readFile(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", p, errno));
  auto out = readOpenFile(fd, p);
  (void)::close(fd);
  return out;
}

Result<std::string> readOpenFile(int fd, const std::string& path, std::size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(pathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace corvane
