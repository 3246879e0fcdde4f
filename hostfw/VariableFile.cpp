#include "hostfw/VariableFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hostfw/Core.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if ((C | 0x20) >= 'a' && (C | 0x20) <= 'f') return (C | 0x20) - 'a' + 10;
  return -1;
}

std::string EscapeName(const std::u16string &Name) {
  std::string Text;
  for (char16_t C : Name) {
    if (C > 0x20 && C < 0x7F && C != '\\') {
      Text += static_cast<char>(C);
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", static_cast<unsigned>(C));
      Text += Escape;
    }
  }
  return Text;
}

bool UnescapeName(const std::string &Text, std::u16string &Name) {
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Text[Index] != '\\') {
      Name += static_cast<char16_t>(static_cast<unsigned char>(Text[Index]));
      continue;
    }
    if (Index + 6 > Text.size() || Text[Index + 1] != 'u') return false;
    unsigned Value = 0;
    for (size_t Digit = Index + 2; Digit < Index + 6; Digit++) {
      int Nibble = HexDigit(Text[Digit]);
      if (Nibble < 0) return false;
      Value = Value << 4 | Nibble;
    }
    Name += static_cast<char16_t>(Value);
    Index += 5;
  }
  return !Name.empty();
}

}  // namespace

std::vector<Variable> ParseVariableText(const std::string &Text, const std::string &Origin, std::string &Error) {
  std::vector<Variable> Result;
  std::istringstream Lines(Text);
  std::string Line;
  for (size_t Number = 1; std::getline(Lines, Line); Number++) {
    auto Refuse = [&](const std::string &What) {
      Error = Origin + ":" + std::to_string(Number) + ": " + What;
      return std::vector<Variable>{};
    };
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    size_t First = Line.find_first_not_of(" \t");
    if (First == std::string::npos || Line[First] == '#') continue;
    std::istringstream Fields(Line);
    std::string GuidText, NameText, AttributesText, DataText, Extra;
    if (!(Fields >> GuidText >> NameText >> AttributesText >> DataText)) {
      return Refuse("expected four fields: GUID NAME ATTRIBUTES DATA");
    }
    if (Fields >> Extra) return Refuse("unexpected text after the data: '" + Extra + "'");
    Variable V;
    std::optional<EFI_GUID> Guid = ParseGuid(GuidText);
    if (!Guid) return Refuse("bad vendor GUID '" + GuidText + "'");
    V.Guid = *Guid;
    if (!UnescapeName(NameText, V.Name)) return Refuse("bad variable name '" + NameText + "'");
    char *End = nullptr;
    unsigned long long Attributes = std::strtoull(AttributesText.c_str(), &End, 16);
    if (AttributesText.rfind("0x", 0) != 0 || AttributesText.size() <= 2 || *End != 0 || Attributes > UINT32_MAX) {
      return Refuse("bad attributes '" + AttributesText + "' (expected 0x followed by hexadecimal digits)");
    }
    V.Attributes = static_cast<uint32_t>(Attributes);
    if (DataText.size() % 2 != 0) return Refuse("data have an odd number of hexadecimal digits");
    for (size_t Index = 0; Index < DataText.size(); Index += 2) {
      int High = HexDigit(DataText[Index]);
      int Low = HexDigit(DataText[Index + 1]);
      if (High < 0 || Low < 0) return Refuse("bad hexadecimal digit in the data at column " + std::to_string(Index + 1));
      V.Data.push_back(static_cast<uint8_t>(High << 4 | Low));
    }
    Result.push_back(std::move(V));
  }
  return Result;
}

std::string FormatVariableText(const std::vector<Variable> &Variables) {
  std::string Text = "# hostfw variable store: GUID NAME ATTRIBUTES DATA\n";
  for (const Variable &V : Variables) {
    char Attributes[16];
    std::snprintf(Attributes, sizeof(Attributes), "0x%08X", V.Attributes);
    Text += FormatGuid(V.Guid) + " " + EscapeName(V.Name) + " " + Attributes + " ";
    for (uint8_t Byte : V.Data) {
      char Pair[4];
      std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
      Text += Pair;
    }
    Text += "\n";
  }
  return Text;
}

std::string Firmware::LoadVariables(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kVariableStoreLimit, "a variable store");
  if (File.Absent) return "";
  if (!File) return File.Error;
  std::string Error;
  std::vector<Variable> Loaded = ParseVariableText(std::string(File.Bytes.begin(), File.Bytes.end()), Path, Error);
  if (!Error.empty()) return Error;
  for (const Variable &V : Loaded) SetVariable(V.Name, V.Guid, V.Attributes, V.Data);
  return "";
}

std::string Firmware::SaveVariables(const std::string &Path) const {
  std::vector<Variable> Persistent;
  for (const Variable &V : Impl->Store) {
    if (V.Attributes & EFI_VARIABLE_NON_VOLATILE) Persistent.push_back(V);
  }
  std::string Temporary = Path + ".tmp";
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    if (!File) return Path + ": cannot write the variable store";
    File << FormatVariableText(Persistent);
    if (!File.flush()) return Path + ": cannot write the variable store";
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) return Path + ": cannot replace the variable store";
  return "";
}

}  // namespace hostfw
