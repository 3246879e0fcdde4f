// The state of a run's input files before the run, compared after it: the same device
// and inode, and the same contents (their hash), so that a refusal test sees an input
// that was replaced as well as one overwritten in place.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

class InputSnapshot {
 public:
  explicit InputSnapshot(std::vector<std::string> Paths) {
    for (std::string &Path : Paths) Files.push_back(Take(std::move(Path)));
  }
  // "" when every file is as it was; otherwise what changed, one file a line.
  std::string Changes() const {
    std::string Out;
    for (const File &Before : Files) {
      File After = Take(Before.Path);
      if (After.Device != Before.Device || After.Inode != Before.Inode) Out += Before.Path + ": replaced\n";
      if (After.Hash != Before.Hash) Out += Before.Path + ": contents changed\n";
    }
    return Out;
  }

 private:
  struct File {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    size_t Hash = 0;
  };
  static File Take(std::string Path) {
    File F;
    struct stat Info {};
    if (stat(Path.c_str(), &Info) == 0) {
      F.Device = Info.st_dev;
      F.Inode = Info.st_ino;
    }
    std::ifstream In(Path, std::ios::binary);
    F.Hash = std::hash<std::string>()(std::string(std::istreambuf_iterator<char>(In), {}));
    F.Path = std::move(Path);
    return F;
  }
  std::vector<File> Files;
};
