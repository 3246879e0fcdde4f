#include "tools/host-support/FileReplacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hostsupport {
namespace {

std::string Directory(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string Reason(const std::string &Path, const char *What) {
  return Path + ": " + What + ": " + std::strerror(errno);
}

// A new file next to Path, open for writing; Name gets its path. -1 with errno set.
int CreateSibling(const std::string &Path, std::string &Name) {
  size_t Slash = Path.rfind('/');
  // The same directory means the same file system in the usual case, which rename requires.
  // "out/a.bin" gives "out/.a.bin.XXXXXX", and mkostemp replaces the X's in place.
  Name = Directory(Path) + "/." + Path.substr(Slash == std::string::npos ? 0 : Slash + 1) + ".XXXXXX";
  return mkostemp(Name.data(), O_CLOEXEC);
}

// Uses stat, so a symbolic link at Path yields the mode of the file it points to, although the
// link itself is replaced.
mode_t ModeFor(const std::string &Path) {
  struct stat Info {};
  if (stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) return Info.st_mode & 07777;
  // The umask can only be read by setting it, hence the second call that puts it back.
  mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

bool WriteAll(int Fd, std::string_view Contents) {
  for (size_t Done = 0; Done < Contents.size();) {
    ssize_t Wrote = write(Fd, Contents.data() + Done, Contents.size() - Done);
    if (Wrote < 0 && errno == EINTR) continue;
    if (Wrote <= 0) return false;
    Done += static_cast<size_t>(Wrote);
  }
  return true;
}

// Why Path itself cannot be replaced, or an empty string.
std::string RefusalOf(const std::string &Path) {
  struct stat Info {};
  if (lstat(Path.c_str(), &Info) == 0) {
    if (S_ISDIR(Info.st_mode)) return Path + ": is a directory, not a file";
    if (!S_ISREG(Info.st_mode) && !S_ISLNK(Info.st_mode)) return Path + ": is not a regular file";
    // A rename needs write permission on the directory alone, so without this test a read-only
    // file would be replaced.
    if (S_ISREG(Info.st_mode) && access(Path.c_str(), W_OK) != 0) return Reason(Path, "cannot be written");
  } else if (errno != ENOENT) {
    return Reason(Path, "cannot be examined");
  }
  return "";
}

}  // namespace

std::string ReplaceFile(const std::string &Path, std::string_view Contents) {
  if (std::string Refusal = RefusalOf(Path); !Refusal.empty()) return Refusal;
  std::string Temporary;
  int Fd = CreateSibling(Path, Temporary);
  if (Fd < 0) return Reason(Path, "cannot create a file beside it");
  std::string Error;
  if (fchmod(Fd, ModeFor(Path)) != 0) Error = Reason(Path, "cannot set the mode of the new file");
  if (Error.empty() && !WriteAll(Fd, Contents)) Error = Reason(Path, "cannot write the new file");
  // Synced before the rename, or a crash could leave the new name on data that never reached the
  // disk.
  if (Error.empty() && fsync(Fd) != 0) Error = Reason(Path, "cannot sync the new file");
  // Closes in every case but reports a failure only if no earlier one is recorded.
  if (close(Fd) != 0 && Error.empty()) Error = Reason(Path, "cannot write the new file");
  if (Error.empty() && rename(Temporary.c_str(), Path.c_str()) != 0) Error = Reason(Path, "cannot replace the file");
  if (!Error.empty()) {
    unlink(Temporary.c_str());
    return Error;
  }
  int DirectoryFd = open(Directory(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the new contents are in place, so an error here means only that the rename may not
  // survive a crash.
  if (DirectoryFd < 0 || fsync(DirectoryFd) != 0) Error = Reason(Path, "cannot sync its directory");
  if (DirectoryFd >= 0) close(DirectoryFd);
  return Error;
}

std::string WriteStandardOutput(std::string_view Contents) {
  errno = 0;
  if (std::fwrite(Contents.data(), 1, Contents.size(), stdout) == Contents.size() && std::fflush(stdout) == 0)
    return "";
  std::string Error =
      std::string("standard output: cannot write: ") + (errno != 0 ? std::strerror(errno) : "I/O error");
  std::clearerr(stdout);
  return Error;
}

std::string CheckReplaceable(const std::string &Path) {
  if (std::string Refusal = RefusalOf(Path); !Refusal.empty()) return Refusal;
  std::string Probe;
  int Fd = CreateSibling(Path, Probe);
  if (Fd < 0) return Reason(Path, "cannot create a file beside it");
  close(Fd);
  unlink(Probe.c_str());
  return "";
}

}  // namespace hostsupport
