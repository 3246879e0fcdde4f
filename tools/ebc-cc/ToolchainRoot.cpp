/*
 * Locates the toolchain's root and words the error for a folder missing under it. Both functions
 * answer with a string, but empty means failure from ExecutableFolder and success from
 * CheckToolchainFolder, which reports an empty Root as an error of its own.
 */
#include "tools/ebc-cc/ToolchainRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/host-support/Printable.h"

namespace ebccc {

std::string ExecutableFolder(const char *Argv0) {
  char Buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; -1 or 0
  // falls through to Argv0.
  ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
  if (Length > 0) return std::filesystem::path(std::string(Buffer, static_cast<size_t>(Length))).parent_path();
  // Without /proc: argv[0] names the executable when it holds a slash (a search of PATH
  // gives no slash, and then nothing is known).
  if (Argv0 == nullptr || std::strchr(Argv0, '/') == nullptr) return "";
  // Given a null buffer, realpath allocates its result, freed below once Folder holds its own
  // copy.
  char *Resolved = realpath(Argv0, nullptr);
  if (Resolved == nullptr) return "";
  std::string Folder = std::filesystem::path(Resolved).parent_path();
  std::free(Resolved);
  return Folder;
}

std::string CheckToolchainFolder(const std::string &Root, const std::string &Dir, const char *What, bool FromOption) {
  if (Root.empty())
    return "cannot tell the folder of its own executable; --ebc-root DIR names the folder of include/ and lib/";
  struct stat Info {};
  std::string Reason;
  // stat follows symbolic links, so a link to a folder passes; ENOTDIR, a file where a parent
  // folder belongs, counts as missing.
  if (stat(Dir.c_str(), &Info) != 0)
    Reason =
        errno == ENOENT || errno == ENOTDIR ? "is missing" : std::string("cannot be read: ") + std::strerror(errno);
  else if (!S_ISDIR(Info.st_mode))
    Reason = "is not a folder";
  else
    return "";
  std::string Where = FromOption ? "include/ and lib/ of --ebc-root " + hostsupport::Printable(Root)
                                 : "ebc-cc looks for include/ and lib/ in the folder of its executable, " +
                                       hostsupport::Printable(Root) + "; --ebc-root DIR names another";
  return hostsupport::Printable(Dir) + ": the folder of " + What + " " + Reason + " (" + Where + ")";
}

}  // namespace ebccc
