// The ebc-cc command: options, the front end run, the link of IR objects, and output.
#pragma once

#include <string>
#include <vector>

namespace ebccc {

struct DriverOptions {
  std::vector<std::string> Inputs;      // .c sources, .o objects, .s assembly sources
  std::vector<std::string> ClangFlags;  // -O, -I, -D, -U, -std, -W flags, as given
  std::string Output;                   // -o
  std::string EntryName;                // -e; empty: EfiMain, or the start routine for main
  std::string Subsystem = "app";        // --subsystem
  std::string MapFile;                  // --map
  std::string RootDir;                  // --ebc-root; else the folder of the executable
  bool RootGiven = false;               // RootDir is --ebc-root's
  std::string IncludeDir;               // RootDir/include: the project's UEFI headers
  std::string LibraryDir;               // RootDir/lib: the C library objects
  std::string DepKind;                  // -MD or -MMD (without system headers); empty: none
  std::string DepFile;                  // -MF; else named after the output, ".d" for its extension
  std::vector<std::string> DepTargets;  // -MT, in order; else the output's path
  bool DepPhonies = false;              // -MP: an empty rule for each header
  bool AssemblyOnly = false;            // -S
  bool CompileOnly = false;             // -c
  bool Verbose = false;                 // -v: show the front end's command lines
  bool Raw = false;                     // --raw: bare code and data, no image
  bool Debug = false;                   // -g: listing and symbols map beside the output
};

// Parses the command line; returns an error message, empty on success. Sets Help for
// --help. RootDir comes in as the executable's folder (--ebc-root replaces it);
// IncludeDir and LibraryDir follow from it.
std::string ParseArguments(const std::vector<std::string> &Args, DriverOptions &Options, bool &Help);
const char *UsageText();

// Runs a whole compilation; returns the process exit status (0 success, 1 error). Error
// messages go to stderr.
int RunDriver(const DriverOptions &Options);

}  // namespace ebccc
