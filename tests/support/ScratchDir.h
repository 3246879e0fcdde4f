// A scratch folder of this test process under the system's temporary folder, named after
// the test program, created on first use and removed with everything in it when the
// process exits.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The path outlives every static destructor, since the removal runs after them.
inline const std::string &ScratchDir() {
  static const std::string *Dir = [] {
    std::string Name = std::string(program_invocation_short_name) + "-XXXXXX";
    std::string Template = (std::filesystem::temp_directory_path() / Name).string();
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    auto *Made = new std::string(Template);
    std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
    return Made;
  }();
  return *Dir;
}
