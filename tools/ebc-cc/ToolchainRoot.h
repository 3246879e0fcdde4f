// Where ebc-cc finds its C headers (ROOT/include) and library objects (ROOT/lib): ROOT is
// the folder of its own executable, symbolic links followed, so that an installed tree
// keeps working wherever it is moved; --ebc-root names another.
#pragma once

#include <string>

namespace ebccc {

// The folder of the running executable (from /proc/self/exe, else Argv0 resolved); empty
// when neither tells.
std::string ExecutableFolder(const char *Argv0);

// An empty string when Dir is a folder; else the error that names it as What ("the C
// headers") under Root, and says how Root was found (FromOption: --ebc-root).
std::string CheckToolchainFolder(const std::string &Root, const std::string &Dir, const char *What, bool FromOption);

}  // namespace ebccc
