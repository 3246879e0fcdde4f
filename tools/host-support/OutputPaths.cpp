#include "tools/host-support/OutputPaths.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "tools/host-support/Printable.h"

namespace hostsupport {
namespace {

struct Identity {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Name;  // the last component of a path that does not exist yet
  bool operator==(const Identity &Other) const {
    return std::tie(Device, Inode, Name) == std::tie(Other.Device, Other.Inode, Other.Name);
  }
};

std::optional<Identity> IdentityOf(const std::string &Path) {
  if (Path.empty() || Path == "-") return std::nullopt;
  struct stat Info {};
  if (stat(Path.c_str(), &Info) == 0) return Identity{Info.st_dev, Info.st_ino, ""};
  size_t Slash = Path.rfind('/');
  std::string Directory = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Name.empty()) return std::nullopt;
  if (stat(Directory.c_str(), &Info) == 0) return Identity{Info.st_dev, Info.st_ino, Name};
  std::error_code Ignored;
  return Identity{0, 0, std::filesystem::weakly_canonical(std::filesystem::absolute(Path, Ignored), Ignored).string()};
}

}  // namespace

bool NameSameFile(const std::string &A, const std::string &B) {
  std::optional<Identity> First = IdentityOf(A), Second = IdentityOf(B);
  return First && Second && *First == *Second;
}

std::string CheckOutputPaths(const std::vector<NamedPath> &Outputs, const std::vector<NamedPath> &Inputs) {
  std::vector<std::pair<Identity, const NamedPath *>> Seen;
  for (const NamedPath &Input : Inputs) {
    if (std::optional<Identity> Id = IdentityOf(Input.Path)) Seen.emplace_back(*Id, &Input);
  }
  for (const NamedPath &Output : Outputs) {
    std::optional<Identity> Id = IdentityOf(Output.Path);
    if (!Id) continue;
    for (const auto &[Other, Named] : Seen) {
      if (!(Other == *Id)) continue;
      std::string Same = Named->Path == Output.Path ? "" : " (" + Printable(Named->Path) + ")";
      return Printable(Output.Path) + ": " + Output.Role + " and " + Named->Role + " name the same file" + Same +
             "; nothing was written";
    }
    Seen.emplace_back(*Id, &Output);
  }
  return "";
}

}  // namespace hostsupport
