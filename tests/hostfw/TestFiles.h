// Files for the hostfw tests: whole-file reads and a scratch folder per test process.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

// Whole-file helpers that open files in binary mode, so bytes pass through without newline
// translation; a file that cannot be opened reads as empty, just like one with no bytes, and
// WriteBytes replaces whatever the file held.
inline std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string &Path) {
  std::vector<uint8_t> Bytes = ReadBytes(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

inline void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}
