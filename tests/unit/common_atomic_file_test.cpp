/*
 * Drives the atomic file writer, the directory maker, the path splitter and the temporary-file
 * cleanup against a real filesystem, with each filesystem test working inside its own TempDir. A
 * write is judged by what it leaves on disk: content, permission bits, surviving links, and a
 * directory listing that would expose a forgotten temporary. The umask and the file size limit
 * belong to the whole process, so a test that changes the umask puts it back before asserting, and
 * the size limit is set in a forked child.
 */
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// stat follows symbolic links, so this gives the mode of the final target. The mask drops the file
// type bits, which lets the result be compared with chmod values such as 0640. A failed stat
// records a test failure and yields 0, because st starts zeroed.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Directory iteration has no defined order, so the names are sorted before they are compared with
// a literal list. Hidden names are included, which is what makes a leftover dot-file temporary
// visible.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, CreatesNewFileWithUmaskApplied) {
  TempDir dir;
  // With mask 027 the usual creation mode 0666 becomes 0640, the value expected below. The old
  // mask returns before the first ASSERT, since a failing ASSERT leaves the function and would
  // leak the mask into later tests.
  mode_t old = ::umask(027);
  auto r = writeFileAtomic(dir.file("new"), "hello");
  ::umask(old);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(test::readFile(dir.file("new")), "hello");
  EXPECT_EQ(modeOf(dir.file("new")), 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"new"});
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissionBits) {
  // 0755 cannot come from a plain 0666 creation, so it proves the bits are copied from the old
  // file. 0444 shows that a read-only file is still replaced: a rename needs write permission on
  // the directory, not on the file.
  for (unsigned mode : {0600u, 0640u, 0755u, 0444u}) {
    TempDir dir;
    std::string path = dir.file("cfg");
    // The old text is longer on purpose: overwriting in place without truncating would leave its
    // tail after "new".
    ASSERT_TRUE(test::writeFile(path, "a much longer old content than the new one"));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto r = writeFileAtomic(path, "new");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"cfg"});
  }
}

// Secrets: the mode asked for, whatever the umask or the old file's bits.
TEST(AtomicFile, WritesSecretsWithExactlyTheModeAskedFor) {
  TempDir dir;
  // A zero mask takes nothing away, so a result of 0600 can only come from the mode argument.
  mode_t old = ::umask(0);
  auto made = writeFileAtomic(dir.file("new"), "s", 0600);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(modeOf(dir.file("new")), 0600u);
  ASSERT_TRUE(test::writeFile(dir.file("open"), "old"));
  // The existing file is made wider than the requested mode, so keeping its bits, as the call
  // without a mode does, would fail here.
  ASSERT_EQ(::chmod(dir.file("open").c_str(), 0644), 0);
  auto narrowed = writeFileAtomic(dir.file("open"), "s", 0600);
  ASSERT_TRUE(narrowed) << narrowed.error().message;
  EXPECT_EQ(modeOf(dir.file("open")), 0600u);
  EXPECT_EQ(test::readFile(dir.file("open")), "s");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new", "open"}));
}

TEST(AtomicFile, WritesThroughSymlinksAndKeepsThem) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  ASSERT_TRUE(test::writeFile(dir.file("real/target"), "old"));
  ASSERT_EQ(::chmod(dir.file("real/target").c_str(), 0600), 0);
  // a relative link to a relative link
  fs::create_symlink("real/target", dir.file("hop"));
  // The chain is link to hop to real/target. Each relative target is resolved from the directory
  // holding that link, not from the process's working directory.
  fs::create_symlink("hop", dir.file("link"));

  auto r = writeFileAtomic(dir.file("link"), "new");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_TRUE(fs::is_symlink(dir.file("hop")));
  EXPECT_EQ(test::readFile(dir.file("real/target")), "new");
  EXPECT_EQ(modeOf(dir.file("real/target")), 0600u);
  // The listing is taken in the target's directory, where the cleanup test below also expects
  // temporaries to lie.
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"target"});
}

TEST(AtomicFile, DanglingSymlinkCreatesItsTarget) {
  TempDir dir;
  fs::create_symlink(dir.file("absent"), dir.file("link"));
  ASSERT_TRUE(writeFileAtomic(dir.file("link"), "x"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(test::readFile(dir.file("absent")), "x");
}

TEST(AtomicFile, SymlinkLoopFails) {
  TempDir dir;
  // The two links point at each other, so resolution can never end and has to be cut off with an
  // error instead of hanging.
  fs::create_symlink("b", dir.file("a"));
  fs::create_symlink("a", dir.file("b"));
  auto r = writeFileAtomic(dir.file("a"), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir.file("a") + ": too many levels of symbolic links");
}

TEST(AtomicFile, ErrorsNameTheOperationAndThePath) {
  TempDir dir;
  // The parent directory is absent, so no file can be created. The message must carry the path the
  // caller passed, not a temporary name made up on the way.
  std::string missingDir = dir.file("nodir/file");
  auto r = writeFileAtomic(missingDir, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + missingDir + ": no such file or directory");
  EXPECT_EQ(r.error().code, ENOENT);

  fs::create_directory(dir.file("isdir"));
  r = writeFileAtomic(dir.file("isdir"), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + dir.file("isdir") + ": is a directory");
}

// A write that fails half-way (file size limit) must leave the old file as
// it was and no temporary file behind. Run in a child: the limit is
// process-wide.
TEST(AtomicFile, FailedWriteLeavesOldContentAndNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.file("state");
  ASSERT_TRUE(test::writeFile(path, "old"));
  // The child has to leave through _exit. Returning would let it run the remaining tests and the
  // destructor of dir, which the parent still needs.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both 16 bytes, so the 4096-byte content cannot fit. SIGXFSZ is
    // ignored first because its default action would kill the child before write could return an
    // error.
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // A gtest failure recorded in the child would not reach the parent, so the verdict travels as
    // the exit status.
    auto r = writeFileAtomic(path, std::string(4096, 'x'));
    bool ok = !r && r.error().message == "write " + path + ": file too large";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has meaning only after a normal exit, so a child killed by a signal must stop the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "unexpected error text";
  EXPECT_EQ(test::readFile(path), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state"});
}

TEST(MakeDirectories, CreatesParentsAndAcceptsExisting) {
  TempDir dir;
  std::string deep = dir.file("a/b/c");
  // Directories start from 0777, and mask 022 leaves 0755 for the created parent as well as for
  // the deepest level.
  mode_t old = ::umask(022);
  auto r = makeDirectories(deep);
  ::umask(old);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(modeOf(dir.file("a")), 0755u);
  EXPECT_EQ(modeOf(deep), 0755u);
  // Repeating the call, adding a trailing slash and passing an empty path all count as success.
  EXPECT_TRUE(makeDirectories(deep));
  EXPECT_TRUE(makeDirectories(deep + "/"));
  EXPECT_TRUE(makeDirectories(""));
}

TEST(MakeDirectories, FileInTheWayIsNotADirectory) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir.file("file"), ""));
  // The error names the component that blocks the way, "file", and not the full path that was
  // requested.
  auto r = makeDirectories(dir.file("file/sub"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mkdir " + dir.file("file") + ": not a directory");
  EXPECT_EQ(r.error().code, ENOTDIR);
}

// A bare name gives an empty string rather than ".", the root keeps its slash, and a doubled
// separator leaves none behind: "a//b" gives "a".
TEST(DirectoryOf, SplitsLikeAPath) {
  struct Case {
    const char* path;
    const char* dir;
  } cases[] = {{"metadata.json", ""}, {"/x", "/"}, {"/etc/x.json", "/etc"}, {"a//b", "a"}, {"./m.json", "."}};
  for (const auto& c : cases) EXPECT_EQ(directoryOf(c.path), c.dir) << c.path;
}

// A kill between the temporary file and the rename leaves the temporary
// behind; the next start removes exactly those, beside the link's target.
TEST(RemoveStaleTemporaries, OnlyOurNamesBesideTheTarget) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  const std::string target = dir.file("real/m.json");
  ASSERT_TRUE(test::writeFile(target, "{}"));
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link.json").c_str()), 0);
  // A name qualifies with a leading dot, the target's file name, ".tmp" and exactly eight
  // lower-case hex digits.
  const std::vector<std::string> ours = {".m.json.tmp0123abcd", ".m.json.tmpffffffff"};
  const std::vector<std::string> others = {
      ".m.json.tmp0123abc",    // seven digits
      ".m.json.tmp0123abcde",  // nine
      ".m.json.tmp0123ABCD",   // not our case
      "m.json.tmp0123abcd",    // no dot
      ".n.json.tmp0123abcd",   // another file's
      ".m.json.corrupt",
  };
  for (const auto& n : ours) ASSERT_TRUE(test::writeFile(dir.file("real/" + n), "x"));
  for (const auto& n : others) ASSERT_TRUE(test::writeFile(dir.file("real/" + n), "x"));
  fs::create_directory(dir.file("real/.m.json.tmp00000000"));  // not a regular file

  // The call gets the link, yet the files to remove lie beside m.json in "real". The count is 2:
  // the directory whose name also fits is neither removed nor counted.
  EXPECT_EQ(removeStaleTemporaries(dir.file("link.json")), ours.size());
  for (const auto& n : ours) EXPECT_FALSE(fs::exists(dir.file("real/" + n))) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(dir.file("real/" + n))) << n;
  EXPECT_TRUE(fs::exists(dir.file("real/.m.json.tmp00000000")));
  EXPECT_EQ(test::readFile(target), "{}");
  // A directory that does not exist gives zero removals, not a failure.
  EXPECT_EQ(removeStaleTemporaries(dir.file("missing/x.json")), 0u);
}

}  // namespace
}  // namespace corvane
