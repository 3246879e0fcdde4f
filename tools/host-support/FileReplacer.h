// Replacing a file in one step, so that a reader sees the old contents or the new, and
// a crash leaves one or the other, never a mix.
//
// The new contents go to a fresh file in the same directory (created exclusively, so
// nothing planted there is followed or overwritten), which takes the mode of the file it
// replaces (0666 less the umask for a new file), is synced, and is renamed over Path;
// the directory is synced last. A symbolic link at Path is replaced, not followed.
#pragma once

#include <string>
#include <string_view>

namespace hostsupport {

// An empty string, or "PATH: reason" with the OS reason.
std::string ReplaceFile(const std::string &Path, std::string_view Contents);

// Contents written to standard output and flushed, for an output given as "-": an empty
// string, or "standard output: reason" (a full disk, a closed pipe).
std::string WriteStandardOutput(std::string_view Contents);

// Whether ReplaceFile(Path, ...) can succeed, checked without touching Path: Path is not
// a directory nor a special file, is writable if it exists, and its directory takes new
// files. An empty string, or the reason it cannot.
std::string CheckReplaceable(const std::string &Path);

}  // namespace hostsupport
