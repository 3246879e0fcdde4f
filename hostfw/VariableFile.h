// The text file of the variable store, one variable a line:
//
//   # comment
//   <vendor GUID> <name> <attributes> <data>
//   8BE4DF61-93CA-11D2-AA0D-00E098032B8C Timeout 0x00000007 0500
//
// The GUID is in registry format; the name is UTF-8 text in which \uXXXX stands for the
// UCS-2 character XXXX (written for every character outside printable ASCII, and for
// space and backslash); the attributes are hexadecimal with a 0x prefix; the data are
// two hexadecimal digits per byte. Blank lines and lines starting with # are comments.
// A variable may appear once (GUID and name), and its name may not hold U+0000.
//
// Write-back keeps the file as it was read, line for line, and changes only what the
// run changed: comments and blank lines stay verbatim; the line of a non-volatile
// variable gets its new value, or goes if the run deleted it; the line of a volatile
// variable stays verbatim, since the file is where that variable comes from at each
// start; non-volatile variables that the run created follow at the end, in creation
// order. A new file starts with kVariableFileHeader.
#pragma once

#include <string>
#include <vector>

#include "hostfw/Firmware.h"

namespace hostfw {

inline constexpr char kVariableFileHeader[] =
    "# efihost variable store, one variable a line: GUID NAME 0xATTRIBUTES HEXDATA";

// One line of a file as read.
struct VariableFileLine {
  std::string Text;  // as read, without the line feed
  bool IsVariable = false;
  // For a variable's line:
  std::u16string Name;
  EFI_GUID Guid{};
  bool Volatile = false;
};

// Parses the file's text; Error gets "<Origin>:<line>: <what>" on the first bad line.
// Lines, when given, receives every line of the text.
std::vector<Variable> ParseVariableText(const std::string &Text, const std::string &Origin, std::string &Error,
                                        std::vector<VariableFileLine> *Lines = nullptr);
// The file's text for Variables (all of them: the caller chooses), laid out over Lines,
// the lines of the file as read (none for a new file).
std::string FormatVariableText(const std::vector<Variable> &Variables, const std::vector<VariableFileLine> &Lines = {});

}  // namespace hostfw
