// Limited whole-file reads: files within the limit are read whole; everything else is
// refused with the path and the reason, whatever the kind of file.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/ScratchDir.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/Printable.h"

namespace {

// The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
// file is closed before the path is returned.
std::string File(const char *Name, size_t Size) {
  std::string Path = ScratchDir() + "/" + Name;
  std::ofstream(Path, std::ios::binary) << std::string(Size, 'x');
  return Path;
}

TEST(FileReaderTest, ReadsUpToTheLimitAndRefusesTheRest) {
  const std::string Dir = ScratchDir();
  // The limit is inclusive: 16 bytes pass a limit of 16 and 17 do not. /dev/zero never ends, so it
  // can be refused only by a read that stops by itself, not by asking for a size first. An empty
  // Error means that the read must succeed.
  struct {
    std::string Path;
    size_t Limit;
    size_t Size;        // when read
    std::string Error;  // otherwise: the text that follows the path
  } const Cases[] = {
      {File("empty", 0), 16, 0, ""},
      {File("at-limit", 16), 16, 16, ""},
      {File("over-limit", 17), 16, 0, ": larger than 16 bytes, the limit for a test input"},
      {"/dev/zero", 4096, 0, ": larger than 4096 bytes, the limit for a test input"},
      {"/dev/full", 100000, 0, ": larger than 100000 bytes, the limit for a test input"},
      {"/dev/null", 16, 0, ""},
      {Dir, 16, 0, ": is a directory, not a file"},
      {Dir + "/absent", 16, 0, ": cannot open the file: No such file or directory"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Path);
    hostsupport::FileContents Read = hostsupport::ReadFile(Case.Path, Case.Limit, "a test input");
    if (Case.Error.empty()) {
      EXPECT_TRUE(Read) << Read.Error;
      EXPECT_EQ(Read.Bytes.size(), Case.Size);
    } else {
      EXPECT_FALSE(Read);
      EXPECT_EQ(Read.Error, Case.Path + Case.Error);
      EXPECT_TRUE(Read.Bytes.empty());
    }
    // Absent is set for the missing file alone; a directory or a file over the limit fails with it
    // clear.
    EXPECT_EQ(Read.Absent, Case.Path == Dir + "/absent");
  }
}

TEST(PrintableTest, EscapesEverythingButPrintableAscii) {
  EXPECT_EQ(hostsupport::Printable("Boot0001 x"), "Boot0001 x");
  // The length 7 is passed because the text holds a NUL, which would end a plain C string after
  // four characters. The backslash is printable and is not doubled.
  EXPECT_EQ(hostsupport::Printable(std::string("\x1B[2J\0\xFF\\", 7)), "\\x1B[2J\\x00\\xFF\\");
}

}  // namespace
