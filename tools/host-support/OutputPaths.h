// Outputs checked against the inputs of the same run before anything is opened for
// writing, so that an output path that names an input (or another output) is refused
// instead of destroying it.
//
// Two paths name one file when they reach the same device and inode, through symbolic
// and hard links alike. A path that does not exist yet is identified by its directory's
// device and inode and its last component (or, in a directory still to be created, by its
// absolute lexical form), so that two outputs still to be created on one path are caught
// too. "-" (standard output or input) and "" name no file.
#pragma once

#include <string>
#include <vector>

namespace hostsupport {

struct NamedPath {
  std::string Path;
  std::string Role;  // how the message names it: "-o", "the source", "an include"
};

// An empty string, or "PATH: ROLE and ROLE name the same file (OTHER); nothing was
// written" for the first output that names an input or an earlier output.
std::string CheckOutputPaths(const std::vector<NamedPath> &Outputs, const std::vector<NamedPath> &Inputs);

// Whether A and B name one file, as above.
bool NameSameFile(const std::string &A, const std::string &B);

}  // namespace hostsupport
