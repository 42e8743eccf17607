#pragma once
// Files that the program rewrites are replaced whole: a reader, or a crash
// mid-write, sees either the old content or the new one, never a mix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace corvane {

// Replaces the file at path with data: a temporary file in the target's
// directory is written, flushed to disk, closed and renamed over the target.
// An existing target keeps its permission bits (and, where allowed, its
// owner); a new one gets 0644 less the umask. A symlink is followed, so the
// write lands in the link's target and the link stays. Errors read
// "op path: reason", e.g. "open /etc/x.json: permission denied".
Result<void> writeFileAtomic(std::string_view path, std::string_view data);
// The same, but the file gets exactly mode, new or not, and so does the
// temporary file from its creation: for secrets that no other user may
// read even for a moment.
Result<void> writeFileAtomic(std::string_view path, std::string_view data, unsigned mode);

// Removes what writes of path killed between their temporary file and the
// rename left behind: regular files named like writeFileAtomic's temporary
// files beside path's target, and nothing else. Returns how many went.
std::size_t removeStaleTemporaries(std::string_view path);

// Creates path and every missing parent with 0755 less the umask; an
// existing directory is fine. The error is the system's, e.g.
// "mkdir /etc/x: permission denied" or "mkdir /etc/x: not a directory".
Result<void> makeDirectories(std::string_view path);

// The whole content of a file; the error keeps the errno in its code.
Result<std::string> readFile(std::string_view path);

// The rest of an open file, path naming it in errors; stops once more than
// limit bytes are read, so a caller that has a limit sees it passed.
Result<std::string> readOpenFile(int fd, const std::string& path, std::size_t limit = SIZE_MAX);

// The directory part of a path ("" when it has none, "/" for "/x").
std::string directoryOf(std::string_view path);

}  // namespace corvane
