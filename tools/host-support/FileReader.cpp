/*
 * Reads a file in chunks of at most 64 KiB and gives up as soon as it proves larger than the
 * caller's limit. A regular file that is too large is refused by its reported size before any
 * read. The loop still enforces the limit itself, for inputs without a size and files that grow
 * meanwhile. An error stops the loop and empties Bytes, so a caller never gets partial contents.
 */
#include "tools/host-support/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostsupport {
namespace {

std::string TooLarge(const std::string &Path, size_t Limit, std::string_view What) {
  return Path + ": larger than " + std::to_string(Limit) + " bytes, the limit for " + std::string(What);
}

}  // namespace

FileContents ReadFile(const std::string &Path, size_t Limit, std::string_view What) {
  FileContents Result;
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Result.Absent = errno == ENOENT;
    Result.Error = Path + ": cannot open the file: " + std::strerror(errno);
    return Result;
  }
  struct stat Info {};
  if (fstat(Fd, &Info) != 0) {
    Result.Error = Path + ": cannot open the file: " + std::strerror(errno);
  } else if (S_ISDIR(Info.st_mode)) {
    Result.Error = Path + ": is a directory, not a file";
  } else if (S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > Limit) {
    Result.Error = TooLarge(Path, Limit, What);
  }
  // Devices and pipes have no size up front: read until the end or one byte past the limit.
  constexpr size_t kChunk = 64 * 1024;
  while (Result.Error.empty()) {
    size_t Had = Result.Bytes.size();
    // Asks for at most one byte past the limit. With a limit of 100 the first request is 101
    // bytes; if 100 arrive, the next asks for 1, and only a byte received there proves the file
    // too large.
    size_t Want = std::min(kChunk, Limit + 1 - Had);
    Result.Bytes.resize(Had + Want);
    ssize_t Got = read(Fd, Result.Bytes.data() + Had, Want);
    if (Got < 0 && errno == EINTR) {
      Result.Bytes.resize(Had);
      continue;
    }
    if (Got < 0) {
      Result.Error = Path + ": cannot read the file: " + std::strerror(errno);
      break;
    }
    // Trims the buffer to what arrived, since a read may return less than was asked for.
    Result.Bytes.resize(Had + static_cast<size_t>(Got));
    if (Result.Bytes.size() > Limit) Result.Error = TooLarge(Path, Limit, What);
    if (Got == 0) break;
  }
  close(Fd);
  if (!Result.Error.empty()) Result.Bytes.clear();
  return Result;
}

}  // namespace hostsupport
