// Structures with natural layout. Every member's offset is kept for a processor with 4-byte
// and one with 8-byte natural size, laid out as UEFI compilers do (each member aligned to
// its size, natural types to the natural size, the structure padded to its largest
// alignment). The two offsets give the one natural index that holds on both: with O4 and
// O8 the offsets, Units = (O8 - O4) / 4 and Constant = 2 * O4 - O8.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ebcasm {

struct TypeLayout {
  uint64_t Size4 = 0, Size8 = 0;
  uint64_t Align4 = 1, Align8 = 1;
};

struct StructMember {
  std::string Name;
  uint64_t Offset4 = 0, Offset8 = 0;
  std::string StructType;  // the member's structure type, for NAME.Member.Field; empty otherwise
};

struct StructDefinition {
  std::string Name;
  std::vector<StructMember> Members;
  TypeLayout Layout;
};

// A natural index: Units natural units plus Constant bytes.
struct NaturalOffset {
  int64_t Units = 0;
  int64_t Constant = 0;
};

class StructTable {
 public:
  // Names this table does not define are looked up in Parent (the built-in structures).
  void SetParent(const StructTable *P) { Parent = P; }
  // Definitions may replace the parent's of the same name (a dialect's own tables).
  void ShadowParent() { ShadowsParent = true; }
  bool Has(std::string_view Name) const { return Find(Name) != nullptr; }
  // Starts a definition; false (with Error) when the name is taken.
  bool Begin(const std::string &Name, std::string &Error);
  // Defines Name as another name of the structure Existing.
  bool Alias(const std::string &Name, const std::string &Existing, std::string &Error);
  // Adds a member of TypeName (with Pointer levels of '*') and Count elements.
  bool AddMember(const std::string &TypeName, bool Pointer, uint64_t Count, const std::string &Name,
                 std::string &Error);
  // Closes the open definition.
  void End();
  bool Open() const { return Current != nullptr; }

  // Resolves "NAME.Member[.Field...]" to a natural index. Returns false with Error empty
  // when the first part names no structure (the text is something else), and with Error
  // set when it names one but the path is wrong.
  bool Resolve(std::string_view Path, NaturalOffset &Out, std::string &Error) const;

  // The structures defined in this table (not its parent's), by name; an alias is an
  // entry of its own.
  const std::map<std::string, StructDefinition, std::less<>> &Definitions() const { return Structs; }

 private:
  const StructDefinition *Find(std::string_view Name) const;
  bool LayoutOf(const std::string &TypeName, bool Pointer, TypeLayout &Out) const;
  std::map<std::string, StructDefinition, std::less<>> Structs;
  const StructTable *Parent = nullptr;
  bool ShadowsParent = false;
  StructDefinition *Current = nullptr;
};

// Definitions every source starts with: the UEFI tables and protocols an EBC program
// reaches, EFI_MAIN_PARAMETERS, status codes and other constants, in assembler syntax.
const char *BuiltinSource();

// The structures of BuiltinSource(), as every source sees them.
const StructTable &BuiltinStructures();

}  // namespace ebcasm
