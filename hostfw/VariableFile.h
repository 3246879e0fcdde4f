// The text file of the variable store, one variable a line:
//
//   # comment
//   <vendor GUID> <name> <attributes> <data>
//   8BE4DF61-93CA-11D2-AA0D-00E098032B8C Timeout 0x00000007 0500
//
// The GUID is in registry format; the name is the UCS-2 name with every character
// outside printable ASCII, and the characters space and backslash, written \uXXXX; the
// attributes are hexadecimal with a 0x prefix; the data are two hexadecimal digits per
// byte. Blank lines and lines starting with # are ignored. Only non-volatile variables
// are saved, in creation order.
#pragma once

#include <string>
#include <vector>

#include "hostfw/Firmware.h"

namespace hostfw {

// Parses the file's text; Error gets "<Origin>:<line>: <what>" on the first bad line.
std::vector<Variable> ParseVariableText(const std::string &Text, const std::string &Origin, std::string &Error);
// The file's text for Variables (all of them: the caller chooses).
std::string FormatVariableText(const std::vector<Variable> &Variables);

}  // namespace hostfw
