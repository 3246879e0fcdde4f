// Files for the hostfw tests: whole-file reads and a scratch folder per test process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// A folder of this process under the system's temporary folder, removed at exit.
// The path outlives every static destructor, since the removal runs after them.
inline std::string ScratchDir() {
  static const std::string *Dir = [] {
    std::string Template = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/hostfw-test-XXXXXX";
    auto *Made = new std::string(mkdtemp(Template.data()));
    std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
    return Made;
  }();
  return *Dir;
}
