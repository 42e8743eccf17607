/*
 * Checks the store that keeps a role, a description and a managed mark for each interface name in
 * a JSON file. Two tests cover the text form alone, through serializeMetadata and parseMetadata;
 * the others run MetadataManager on files in a temporary directory. The manager loads once when it
 * is built, answers Get from memory, and writes the whole store on a change. A failed write keeps
 * the change in memory, so the next one that succeeds carries it too. Fresh managers on the same
 * path are used to see what really reached the disk.
 */
#include "network/metadata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/harness.hpp"

namespace corvane::network {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

MetadataStore storeOf(std::initializer_list<std::tuple<std::string, std::string, std::string>> entries) {
  MetadataStore s;
  // A name given twice keeps its last entry. The managed mark is left at its default, which is why
  // it does not show in the expected texts.
  for (const auto& [name, role, desc] : entries) s.Interfaces[name] = {role, desc};
  return s;
}

TEST(MetadataFile, Layout) {
  struct Case {
    const char* what;
    MetadataStore store;
    std::string text;
  } cases[] = {
      {"empty store", {}, "{\n  \"interfaces\": {}\n}"},
      {"one entry with empty fields",
       storeOf({{"eth0", "", ""}}),
       "{\n  \"interfaces\": {\n    \"eth0\": {\n      \"role\": \"\",\n      \"description\": \"\"\n    }\n  }\n}"},
      {"byte order: upper case first, prefix before longer name",
       storeOf({{"eth0.100", "VLAN", "b"}, {"eth0", "WAN", "a"}, {"Eth0", "LAN", "c"}}),
       "{\n  \"interfaces\": {\n"
       "    \"Eth0\": {\n      \"role\": \"LAN\",\n      \"description\": \"c\"\n    },\n"
       "    \"eth0\": {\n      \"role\": \"WAN\",\n      \"description\": \"a\"\n    },\n"
       "    \"eth0.100\": {\n      \"role\": \"VLAN\",\n      \"description\": \"b\"\n    }\n"
       "  }\n}"},
      {"escapes",
       storeOf({{"a<b>", "x&y", "q\"\\\n\r\t\b\f\x01 \xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9 \xFF\xC3"}}),
       "{\n  \"interfaces\": {\n    \"a\\u003cb\\u003e\": {\n      \"role\": \"x\\u0026y\",\n"
       "      \"description\": \"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001 \\u2028\\u2029 \xC3\xA9 \\ufffd\\ufffd\"\n"
       "    }\n  }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(serializeMetadata(c.store), c.text) << c.what;
}

TEST(MetadataFile, LoadRules) {
  using Map = std::map<std::string, InterfaceMetadata>;
  // Equal sizes, plus each name of one map found in the other, mean equal sets of names. Only role
  // and description are compared.
  auto same = [](const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || it->second.Role != v.Role || it->second.Description != v.Description) return false;
    }
    return true;
  };
  struct Case {
    const char* text;
    Map want;
  } cases[] = {
      {"", {}},
      {"not json", {}},
      {"null", {}},
      {"[1,2]", {}},
      {"\"text\"", {}},
      {"{\"interfaces\": null}", {}},
      {"{}", {}},
      {"{\"interfaces\": [1]}", {}},
      {"{\"interfaces\": {\"eth0\": {\"role\": \"WAN\", \"description\": \"up\"}}}", {{"eth0", {"WAN", "up"}}}},
      // member names of the record match in any case; interface names exactly
      {"{\"INTERFACES\": {\"Eth0\": {\"Role\": \"A\", \"DESCRIPTION\": \"B\"}, \"eth0\": {}}, \"other\": 1}",
       {{"Eth0", {"A", "B"}}, {"eth0", {"", ""}}}},
      // wrong kinds leave a field empty; a non-object entry still counts
      {"{\"interfaces\": {\"a\": {\"role\": 5, \"description\": \"d\", \"x\": []}, \"b\": null, \"c\": \"s\"}}",
       {{"a", {"", "d"}}, {"b", {"", ""}}, {"c", {"", ""}}}},
      // escapes decode; a truncated document is corrupt as a whole
      {"{\"interfaces\": {\"a\\u003c\": {\"role\": \"\\u0026\"}}}", {{"a<", {"&", ""}}}},
      {"{\"interfaces\": {\"a\": {\"role\": \"x\"}}", {}},
      // invalid UTF-8 inside a string reads as U+FFFD
      {"{\"interfaces\": {\"a\": {\"role\": \"x\xFFy\"}}}", {{"a", {"x\xEF\xBF\xBDy", ""}}}},
  };
  // parseMetadata gives no error: a text it cannot use is an empty store, the same as an empty
  // object. Telling the two apart is the job of loadProblem, tested further down.
  for (const auto& c : cases) EXPECT_TRUE(same(parseMetadata(c.text).Interfaces, c.want)) << c.text;
}

TEST(MetadataManager, EmptyPathSelectsDefault) {
  MetadataManager mm("");
  EXPECT_EQ(mm.filePath(), defaultMetadataPath);
}

TEST(MetadataManager, FirstSetCreatesDirectoriesAndFile) {
  TempDir dir;
  std::string path = dir.file("a/b/metadata.json");
  MetadataManager mm(path);
  // An unknown name gives an empty entry, also while there is no file yet.
  EXPECT_EQ(mm.Get("eth0").Role, "");
  // Neither a nor a/b exists, so this save has to make both before it can write.
  ASSERT_TRUE(mm.Set("eth0", "WAN", ""));
  EXPECT_EQ(test::readFile(path),
            "{\n  \"interfaces\": {\n    \"eth0\": {\n      \"role\": \"WAN\",\n      \"description\": \"\"\n    }\n  }\n}");

  // a fresh manager sees what the first one wrote
  MetadataManager again(path);
  EXPECT_EQ(again.Get("eth0").Role, "WAN");
}

// A file that cannot be read starts the store empty, as before, but its
// roles are not lost: the first save keeps it as NAME.corrupt.
TEST(MetadataManager, CorruptFileStartsEmptyAndIsKeptBesideItself) {
  struct Case {
    const char* content;
    const char* problem;  // empty: the file is sound
  } cases[] = {
      {"{\"interfaces\": null}", ""},
      {"garbage {", "invalid JSON"},
      {"[]", "not a JSON object"},
      {"", "invalid JSON"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("m.json");
    // An older copy is put there first, so the checks below can tell a replaced copy from an
    // untouched one. A sound file must leave it alone, and a corrupt one must replace it.
    ASSERT_TRUE(test::writeFile(path + ".corrupt", "older"));
    ASSERT_TRUE(test::writeFile(path, c.content));
    MetadataManager mm(path);
    EXPECT_EQ(mm.loadProblem() ? mm.loadProblem()->message : "", c.problem) << c.content;
    EXPECT_EQ(test::readFile(path), c.content) << "loading must not write";
    // deleting nothing still rewrites the whole store
    ASSERT_TRUE(mm.Delete("absent"));
    EXPECT_EQ(test::readFile(path), "{\n  \"interfaces\": {}\n}") << c.content;
    EXPECT_EQ(test::readFile(path + ".corrupt"), *c.problem ? c.content : "older") << c.content;
    // By now the file holds a sound store. If the manager still took it for corrupt, this second
    // save would move that store over the copy of the original.
    ASSERT_TRUE(mm.Delete("absent"));
    EXPECT_EQ(test::readFile(path + ".corrupt"), *c.problem ? c.content : "older") << "kept once";
  }
}

// A path that cannot be read is not a corrupt file: pointed at a directory
// (the configuration directory itself, by mistake), every change fails with
// the system's error and nothing there is moved or replaced.
TEST(MetadataManager, UnreadablePathIsNeverMovedOrReplaced) {
  struct Case {
    const char* label;
    // Returns nothing because the ASSERT macros can only be used in a function without a result.
    std::function<void(const std::string&)> make;
    std::string problem;  // after the path
  };
  const std::vector<Case> cases = {
      {"empty directory", [](const std::string& p) { fs::create_directory(p); }, ": is a directory"},
      {"directory holding files",
       [](const std::string& p) {
         fs::create_directory(p);
         ASSERT_TRUE(test::writeFile(p + "/tokens", "secret"));
       },
       ": is a directory"},
      {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.file("m.json");
    c.make(path);
    // Must return for the pipe as well: a plain blocking open for reading would wait for a writer,
    // and there is none here.
    MetadataManager mm(path);
    EXPECT_EQ(mm.Get("x").Description, "");
    ASSERT_TRUE(mm.loadProblem());
    // Compared at the end only, because the message begins with the step that failed.
    EXPECT_TRUE(mm.loadProblem()->message.ends_with(path + c.problem)) << mm.loadProblem()->message;
    // Twice, because the first failure must not change how the second attempt is treated. Both
    // give the same message as the load did.
    for (int i = 0; i < 2; ++i) {
      auto r = mm.Set("eth0", "WAN", "");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, mm.loadProblem()->message);
    }
    EXPECT_EQ(mm.Get("eth0").Role, "WAN");  // the change stays in memory
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
    EXPECT_FALSE(fs::is_regular_file(path));
    if (fs::is_directory(path)) {
      EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()),
                fs::exists(path + "/tokens") ? 1 : 0);
    }
    // Counts the entries of the outer directory. Only the path itself may be there, so neither a
    // kept copy nor a temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no file beside it";
  }
}

// Once the path is mended (the directory gone), the next change writes the
// store as usual.
TEST(MetadataManager, UnreadablePathMendedIsWrittenAgain) {
  TempDir dir;
  const std::string path = dir.file("m.json");
  fs::create_directory(path);
  MetadataManager mm(path);
  ASSERT_FALSE(mm.Set("eth0", "WAN", ""));
  // Removes a directory only if it is empty, so this also needs the failed save to have put
  // nothing inside.
  fs::remove(path);
  ASSERT_TRUE(mm.Set("eth1", "LAN", ""));
  // eth0 was set while saving failed. It is in the file now because a save writes the whole store
  // and not just the latest change.
  EXPECT_EQ(MetadataManager(path).Get("eth0").Role, "WAN");
  EXPECT_EQ(MetadataManager(path).Get("eth1").Role, "LAN");
}

// A file the process may not read is left alone like a directory.
TEST(MetadataManager, FileWithoutReadPermissionIsNotReplaced) {
  // The permission bits do not stop root from reading, so the load would succeed and there would
  // be nothing to test.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  const std::string path = dir.file("m.json");
  ASSERT_TRUE(test::writeFile(path, R"({"interfaces":{"eth0":{"role":"WAN","description":""}}})"));
  // Leaves write permission only. The refusal below must therefore come from the failed read and
  // not from a file that cannot be written.
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  MetadataManager mm(path);
  ASSERT_TRUE(mm.loadProblem());
  auto r = mm.Set("eth1", "LAN", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + path + ": permission denied");
  // Makes the file readable again, so that a new manager can show that the first entry survived
  // the refused change.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(MetadataManager(path).Get("eth0").Role, "WAN");
  EXPECT_FALSE(fs::exists(path + ".corrupt"));
}

TEST(MetadataManager, MissingFileIsNoProblem) {
  TempDir dir;
  MetadataManager mm(dir.file("m.json"));
  EXPECT_FALSE(mm.loadProblem());
  ASSERT_TRUE(mm.Set("eth0", "WAN", ""));
  EXPECT_FALSE(fs::exists(dir.file("m.json.corrupt")));
}

TEST(MetadataManager, FailedSaveReportsSystemErrorAndKeepsChangeInMemory) {
  TempDir dir;
  // A plain file stands where the path needs a directory, so the directories cannot be made.
  ASSERT_TRUE(test::writeFile(dir.file("blocker"), ""));
  std::string path = dir.file("blocker/sub/m.json");
  MetadataManager mm(path);
  auto r = mm.Set("eth1", "LAN", "office");
  ASSERT_FALSE(r);
  // The error names the part of the path that is in the way, not the full path or the deeper
  // "sub".
  EXPECT_EQ(r.error().message, "mkdir " + dir.file("blocker") + ": not a directory");
  EXPECT_EQ(mm.Get("eth1").Role, "LAN");
  EXPECT_EQ(mm.Get("eth1").Description, "office");

  // once the directory can be made, the next save carries the earlier change
  fs::remove(dir.file("blocker"));
  // The blocker is gone, so this save makes the directories and writes eth1 along with eth2.
  ASSERT_TRUE(mm.Set("eth2", "DMZ", ""));
  MetadataManager reread(path);
  EXPECT_EQ(reread.Get("eth1").Description, "office");
  EXPECT_EQ(reread.Get("eth2").Role, "DMZ");
}

TEST(MetadataManager, SetReplacesBothFieldsAndDeleteRemoves) {
  TempDir dir;
  MetadataManager mm(dir.file("m.json"));
  ASSERT_TRUE(mm.Set("eth0", "WAN", "uplink"));
  // Set replaces the entry and does not merge: empty strings clear both fields, but the name
  // itself stays until Delete.
  ASSERT_TRUE(mm.Set("eth0", "", ""));
  EXPECT_EQ(mm.Get("eth0").Description, "");
  EXPECT_NE(test::readFile(dir.file("m.json")).find("\"eth0\""), std::string::npos) << "empty entry is kept";
  ASSERT_TRUE(mm.Delete("eth0"));
  EXPECT_EQ(test::readFile(dir.file("m.json")), "{\n  \"interfaces\": {}\n}");
}

TEST(MetadataManager, ManagedMarkIsKeptBesideRoleAndDescription) {
  TempDir dir;
  const std::string path = dir.file("m.json");
  {
    MetadataManager mm(path);
    ASSERT_TRUE(mm.SetManaged("eth1", true));
    // The number moves when the store changes, so an equal number after the second call shows that
    // nothing was done.
    const auto generation = mm.generation();
    ASSERT_TRUE(mm.SetManaged("eth1", true));
    EXPECT_EQ(mm.generation(), generation) << "an unchanged mark is not written again";
    ASSERT_TRUE(mm.Set("eth1", "LAN", "office"));
    EXPECT_TRUE(mm.Get("eth1").Managed) << "a role change keeps the mark";
    // This entry exists only for its mark, so clearing the mark removes it. That differs from Set
    // with two empty strings, which keeps the entry.
    ASSERT_TRUE(mm.SetManaged("eth2", true));
    ASSERT_TRUE(mm.SetManaged("eth2", false));
    // Clearing a mark that was not set must not create an entry.
    ASSERT_TRUE(mm.SetManaged("eth3", false));
  }
  // Only a set mark is written, and an entry that held only a mark goes with it.
  EXPECT_EQ(test::readFile(path),
            "{\n  \"interfaces\": {\n    \"eth1\": {\n      \"role\": \"LAN\",\n      \"description\": \"office\",\n"
            "      \"managed\": true\n    }\n  }\n}");
  MetadataManager again(path);
  EXPECT_TRUE(again.Get("eth1").Managed);
  // eth1 has a role as well, so here only the mark goes and the entry remains.
  ASSERT_TRUE(again.SetManaged("eth1", false));
  EXPECT_EQ(again.Get("eth1").Role, "LAN");
  EXPECT_FALSE(again.Get("eth1").Managed);
}

TEST(MetadataManager, RewriteKeepsPermissionBitsAndSymlink) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir.file("real.json"), "{}"));
  ASSERT_EQ(::chmod(dir.file("real.json").c_str(), 0600), 0);
  // The target is relative and is resolved from the directory of the link, so it means the
  // real.json beside it.
  fs::create_symlink("real.json", dir.file("m.json"));
  MetadataManager mm(dir.file("m.json"));
  ASSERT_TRUE(mm.Set("x", "r", "d"));
  // Replacing the path by a rename would put a plain file where the link was and leave real.json
  // with its old content. The save has to follow the link and write its target.
  EXPECT_TRUE(fs::is_symlink(dir.file("m.json")));
  EXPECT_EQ(MetadataManager(dir.file("real.json")).Get("x").Role, "r");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("real.json").c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds in the same number, and leaves the
  // permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(MetadataManager, ConcurrentChangesAllReachTheFile) {
  TempDir dir;
  std::string path = dir.file("m.json");
  MetadataManager mm(path);
  // Six threads with fifteen names each make 90 entries. The names do not overlap, so a missing
  // one means that a save wrote an outdated store over a newer one.
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The manager is
    // shared by reference, since sharing it is the point of the test.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "if" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(mm.Set(name, "r", name));
        // Each thread must see its own change at once, whatever the others are saving at that
        // moment.
        EXPECT_EQ(mm.Get(name).Description, name);
      }
    });
  }
  // The file is read only after all threads are done, so it has to hold the result of the last
  // save.
  for (auto& th : threads) th.join();
  MetadataManager reread(path);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string name = "if" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(reread.Get(name).Description, name);
    }
  // Only m.json may remain, so no temporary file is left over from the many saves.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvane::network
