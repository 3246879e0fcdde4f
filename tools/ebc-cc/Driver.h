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
  std::string IncludeDir;               // the project's UEFI headers
  std::string LibraryDir;               // the C library objects
  bool AssemblyOnly = false;            // -S
  bool CompileOnly = false;             // -c
  bool Verbose = false;                 // -v: show the front end's command lines
  bool Raw = false;                     // --raw: bare code and data, no image
  bool Debug = false;                   // -g: listing and symbols map beside the output
};

// Parses the command line; returns an error message, empty on success. Sets Help for
// --help.
std::string ParseArguments(const std::vector<std::string> &Args, DriverOptions &Options, bool &Help);
const char *UsageText();

// Runs a whole compilation; returns the process exit status (0 success, 1 error). Error
// messages go to stderr.
int RunDriver(const DriverOptions &Options);

}  // namespace ebccc
