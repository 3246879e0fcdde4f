#include "hostfw/VariableFile.h"

#include <map>
#include <cstdio>
#include <sstream>

#include "hostfw/Core.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/Printable.h"
#include "tools/host-support/Utf16.h"

namespace hostfw {
namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10
  // = 15.
  if ((C | 0x20) >= 'a' && (C | 0x20) <= 'f') return (C | 0x20) - 'a' + 10;
  return -1;
}

// Works on UTF-16 units, so a character beyond U+FFFF becomes two escapes, one per surrogate. A
// space has to be escaped because the parser splits fields at white space, a backslash because it
// starts an escape.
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

// The UCS-2 name that a name field stands for; an empty string and Error when it is bad.
std::u16string UnescapeName(const std::string &Text, std::string &Error) {
  size_t BadOffset = 0;
  std::optional<std::u16string> Decoded = hostsupport::Utf8ToUtf16(Text, &BadOffset);
  if (!Decoded) {
    Error = hostsupport::MalformedUtf8Message(BadOffset);
    return u"";
  }
  std::u16string Name;
  const std::u16string &In = *Decoded;
  for (size_t Index = 0; Index < In.size(); Index++) {
    if (In[Index] != u'\\') {
      Name += In[Index];
      continue;
    }
    unsigned Value = 0;
    // An escape takes six units from Index on. The length is tested first, which keeps In[Index +
    // 1] and the digits in range.
    bool Valid = Index + 6 <= In.size() && In[Index + 1] == u'u';
    for (size_t Digit = Index + 2; Valid && Digit < Index + 6; Digit++) {
      // Units from 0x80 up are ruled out before the narrowing cast, which could make a digit of
      // them: U+0130 would turn into '0'.
      int Nibble = In[Digit] < 0x80 ? HexDigit(static_cast<char>(In[Digit])) : -1;
      Valid = Nibble >= 0;
      Value = Value << 4 | static_cast<unsigned>(Nibble);
    }
    if (!Valid) {
      Error = "a backslash starts \\uXXXX, four hexadecimal digits";
      return u"";
    }
    if (Value == 0) {
      Error = "\\u0000 would end the name";
      return u"";
    }
    Name += static_cast<char16_t>(Value);
    // Skips five of the six units; the loop's increment takes the last.
    Index += 5;
  }
  if (Name.empty()) Error = "the name is empty";
  return Name;
}

std::string FormatVariableLine(const Variable &V) {
  char Attributes[16];
  std::snprintf(Attributes, sizeof(Attributes), "0x%08X", V.Attributes);
  std::string Text = FormatGuid(V.Guid) + " " + EscapeName(V.Name) + " " + Attributes + " ";
  for (uint8_t Byte : V.Data) {
    char Pair[4];
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

}  // namespace

std::vector<Variable> ParseVariableText(const std::string &Text, const std::string &Origin, std::string &Error,
                                        std::vector<VariableFileLine> *Lines) {
  using hostsupport::Printable;
  std::vector<Variable> Result;
  std::map<VariableKey, size_t> LineOf;  // the line of each variable in Result
  std::istringstream Stream(Text);
  std::string Line;
  for (size_t Number = 1; std::getline(Stream, Line); Number++) {
    auto Refuse = [&](const std::string &What) {
      Error = Origin + ":" + std::to_string(Number) + ": " + What;
      if (Lines != nullptr) Lines->clear();
      return std::vector<Variable>{};
    };
    VariableFileLine Kept;
    Kept.Text = Line;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    size_t First = Line.find_first_not_of(" \t");
    if (First == std::string::npos || Line[First] == '#') {
      if (Lines != nullptr) Lines->push_back(std::move(Kept));
      continue;
    }
    std::istringstream Fields(Line);
    std::string GuidText, NameText, AttributesText, DataText, Extra;
    if (!(Fields >> GuidText >> NameText >> AttributesText >> DataText)) {
      return Refuse("expected four fields: GUID NAME 0xATTRIBUTES HEXDATA");
    }
    if (Fields >> Extra) return Refuse("unexpected text after the data: '" + Printable(Extra) + "'");
    Variable V;
    std::optional<EFI_GUID> Guid = ParseGuid(GuidText);
    if (!Guid) return Refuse("bad vendor GUID '" + Printable(GuidText) + "'");
    V.Guid = *Guid;
    std::string NameError;
    V.Name = UnescapeName(NameText, NameError);
    if (!NameError.empty()) return Refuse("bad variable name '" + Printable(NameText) + "': " + NameError);
    char *End = nullptr;
    unsigned long long Attributes = std::strtoull(AttributesText.c_str(), &End, 16);
    if (AttributesText.rfind("0x", 0) != 0 || AttributesText.size() <= 2 || *End != 0 || Attributes > UINT32_MAX) {
      return Refuse("bad attributes '" + Printable(AttributesText) + "' (expected 0x followed by hexadecimal digits)");
    }
    V.Attributes = static_cast<uint32_t>(Attributes);
    if (DataText.size() % 2 != 0) return Refuse("data have an odd number of hexadecimal digits");
    for (size_t Index = 0; Index < DataText.size(); Index += 2) {
      int High = HexDigit(DataText[Index]);
      int Low = HexDigit(DataText[Index + 1]);
      if (High < 0 || Low < 0)
        return Refuse("bad hexadecimal digit in the data at column " + std::to_string(Index + 1));
      V.Data.push_back(static_cast<uint8_t>(High << 4 | Low));
    }
    auto [Earlier, New] = LineOf.emplace(VariableKey{V.Name, V.Guid}, Number);
    if (!New) {
      return Refuse("variable '" + Printable(NameText) + "' of " + FormatGuid(V.Guid) + " is also on line " +
                    std::to_string(Earlier->second));
    }
    Kept.IsVariable = true;
    Kept.Name = V.Name;
    Kept.Guid = V.Guid;
    Kept.Volatile = (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
    if (Lines != nullptr) Lines->push_back(std::move(Kept));
    Result.push_back(std::move(V));
  }
  return Result;
}

std::string FormatVariableText(const std::vector<Variable> &Variables, const std::vector<VariableFileLine> &Lines) {
  std::string Text = Lines.empty() ? std::string(kVariableFileHeader) + "\n" : "";
  std::map<VariableKey, size_t> Index;
  for (size_t At = 0; At < Variables.size(); At++)
    Index.emplace(VariableKey{Variables[At].Name, Variables[At].Guid}, At);
  std::vector<bool> Written(Variables.size(), false);
  for (const VariableFileLine &Line : Lines) {
    if (!Line.IsVariable) {
      Text += Line.Text + "\n";
      continue;
    }
    auto Now = Index.find(VariableKey{Line.Name, Line.Guid});
    if (Now != Index.end()) {
      Text += FormatVariableLine(Variables[Now->second]) + "\n";
      Written[Now->second] = true;
    } else if (Line.Volatile) {
      Text += Line.Text + "\n";
    }
  }
  for (size_t Index = 0; Index < Variables.size(); Index++) {
    if (!Written[Index]) Text += FormatVariableLine(Variables[Index]) + "\n";
  }
  return Text;
}

std::string Firmware::LoadVariables(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kVariableStoreLimit, "a variable store");
  // An absent file counts as an empty store and not as an error.
  if (File.Absent) return "";
  if (!File) return File.Error;
  std::string Error;
  std::vector<VariableFileLine> Lines;
  std::vector<Variable> Loaded =
      ParseVariableText(std::string(File.Bytes.begin(), File.Bytes.end()), Path, Error, &Lines);
  if (!Error.empty()) return Error;
  Impl->StoreFileLines[Path] = std::move(Lines);
  // This SetVariable writes straight to the store, without the checks of the boot-time service.
  // Variables that the file does not mention stay as they are.
  for (const Variable &V : Loaded) SetVariable(V.Name, V.Guid, V.Attributes, V.Data);
  return "";
}

std::string Firmware::SaveVariables(const std::string &Path) const {
  std::vector<Variable> Persistent;
  for (const Variable &V : Impl->Store) {
    // Volatile variables are dropped here, yet their lines in the file survive, because
    // FormatVariableText goes by the Volatile flag kept from loading.
    if (V.Attributes & EFI_VARIABLE_NON_VOLATILE) Persistent.push_back(V);
  }
  auto Lines = Impl->StoreFileLines.find(Path);
  std::string Text = Lines == Impl->StoreFileLines.end() ? FormatVariableText(Persistent)
                                                         : FormatVariableText(Persistent, Lines->second);
  return hostsupport::ReplaceFile(Path, Text);
}

std::string CheckVariableStoreWritable(const std::string &Path) { return hostsupport::CheckReplaceable(Path); }

}  // namespace hostfw
