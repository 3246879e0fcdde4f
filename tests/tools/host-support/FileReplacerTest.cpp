// Replacing a file in one step: the mode stays, a link at the path is replaced and its
// target kept, nothing is left beside the file, and what cannot be replaced is refused
// with the reason before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/ScratchDir.h"
#include "tools/host-support/FileReplacer.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST(FileReplacerTest, ReplacesKeepingTheModeAndLeavingNothingBeside) {
  const std::string Dir = ScratchDir() + "/replace";
  fs::create_directory(Dir);
  const std::string Path = Dir + "/store";
  std::ofstream(Path) << "old";
  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string Target = Dir + "/target";
  std::ofstream(Target) << "target";
  fs::create_symlink(Target, Dir + "/link");

  EXPECT_EQ(hostsupport::ReplaceFile(Path, "new"), "");
  EXPECT_EQ(Contents(Path), "new");
  EXPECT_EQ(fs::status(Path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(hostsupport::ReplaceFile(Dir + "/link", "through"), "");
  EXPECT_FALSE(fs::is_symlink(Dir + "/link"));
  EXPECT_EQ(Contents(Target), "target");
  EXPECT_EQ(hostsupport::ReplaceFile(Dir + "/created", ""), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 4);
}

TEST(FileReplacerTest, RefusesWhatCannotBeReplaced) {
  const std::string Dir = ScratchDir();
  struct {
    std::string Path;
    std::string Error;
  } const Cases[] = {
      {Dir, Dir + ": is a directory, not a file"},
      {"/dev/null", "/dev/null: is not a regular file"},
      {Dir + "/absent/store", Dir + "/absent/store: cannot create a file beside it: No such file or directory"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(hostsupport::CheckReplaceable(Case.Path), Case.Error);
    EXPECT_EQ(hostsupport::ReplaceFile(Case.Path, "x"), Case.Error);
  }
}

}  // namespace
