/*
 * Computes structure layouts for two natural sizes side by side: fields ending in 4 are for 4-byte
 * naturals, those ending in 8 for 8-byte ones. A definition runs through Begin, AddMember for its
 * members and End, with Current pointing to the open structure in between. Resolve then walks a
 * dotted path, adds up both offsets and turns the pair into one natural index.
 */
#include "tools/ebc-as/Structures.h"

#include <algorithm>

#include "tools/ebc-natural/NaturalIndex.h"

namespace ebcasm {
namespace {

// Alignment must not be 0. Aligning 13 to 8 gives 20 / 8 * 8 = 16.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Limit on a structure's size so that offsets stay far from overflow.
constexpr uint64_t kMaxStructSize = 1ULL << 32;

struct BaseType {
  const char *Name;
  unsigned Size;  // 0: natural
};

constexpr BaseType BaseTypes[] = {
    {"UINT8", 1},
    {"INT8", 1},
    {"BOOLEAN", 1},
    {"CHAR8", 1},
    {"UINT16", 2},
    {"INT16", 2},
    {"CHAR16", 2},
    {"UINT32", 4},
    {"INT32", 4},
    {"UINT64", 8},
    {"INT64", 8},
    {"UINTN", 0},
    {"INTN", 0},
    {"EFI_HANDLE", 0},
    {"EFI_STATUS", 0},
    {"EFI_EVENT", 0},
    {"EFI_TPL", 0},
    {"VOID", 0},
    {"VOID_PTR", 0},
    {"EFI_PHYSICAL_ADDRESS", 8},
    {"EFI_VIRTUAL_ADDRESS", 8},
    {"EFI_LBA", 8},
    {"EFI_MEMORY_TYPE", 4},
};

}  // namespace

const StructDefinition *StructTable::Find(std::string_view Name) const {
  auto It = Structs.find(Name);
  if (It != Structs.end()) return &It->second;
  return Parent != nullptr ? Parent->Find(Name) : nullptr;
}

bool StructTable::LayoutOf(const std::string &TypeName, bool Pointer, TypeLayout &Out) const {
  // Decided before the name is looked up, so a pointer may refer to a structure that is undefined
  // or still open, as a linked list needs.
  if (Pointer) {
    Out = {4, 8, 4, 8};
    return true;
  }
  if (TypeName == "EFI_GUID") {
    Out = {16, 16, 4, 4};
    return true;
  }
  for (const BaseType &B : BaseTypes) {
    if (TypeName == B.Name) {
      if (B.Size == 0) {
        if (TypeName == "VOID") return false;  // only VOID* is a member type
        Out = {4, 8, 4, 8};
      } else {
        Out = {B.Size, B.Size, B.Size, B.Size};
      }
      return true;
    }
  }
  const StructDefinition *D = Find(TypeName);
  // The open structure cannot contain itself by value, since its size is not yet known.
  if (D == nullptr || D == Current) return false;
  Out = D->Layout;
  return true;
}

bool StructTable::Begin(const std::string &Name, std::string &Error) {
  if (ShadowsParent ? Structs.count(Name) != 0 : Has(Name)) {
    Error = "structure '" + Name + "' is already defined";
    return false;
  }
  StructDefinition &D = Structs[Name];
  D.Name = Name;
  Current = &D;
  return true;
}

bool StructTable::Alias(const std::string &Name, const std::string &Existing, std::string &Error) {
  const StructDefinition *Found = Find(Existing);
  if (Found == nullptr) {
    Error = "unknown structure '" + Existing + "'";
    return false;
  }
  // The alias gets its own copy of members and layout, so no End call follows. Current is cleared
  // below, so no other structure may be open during this call.
  StructDefinition Copy = *Found;
  if (!Begin(Name, Error)) return false;
  Copy.Name = Name;
  *Current = std::move(Copy);
  Current = nullptr;
  return true;
}

// Needs an open structure, which stays unchanged when the member is refused. For a UINTN after a
// UINT8, the sizes 1 and 1 align to offsets 4 and 8, and the new sizes are 8 and 16.
bool StructTable::AddMember(const std::string &TypeName, bool Pointer, uint64_t Count, const std::string &Name,
                            std::string &Error) {
  TypeLayout T;
  if (!LayoutOf(TypeName, Pointer, T)) {
    Error = "unknown member type '" + TypeName + "'";
    return false;
  }
  for (const StructMember &M : Current->Members) {
    if (M.Name == Name) {
      Error = "member '" + Name + "' is already defined in '" + Current->Name + "'";
      return false;
    }
  }
  TypeLayout &L = Current->Layout;
  StructMember M;
  M.Name = Name;
  M.Offset4 = AlignUp(L.Size4, T.Align4);
  M.Offset8 = AlignUp(L.Size8, T.Align8);
  // Resolve descends only through members with a StructType; a pointer gets none, as its target
  // lies outside the structure.
  if (!Pointer && Has(TypeName)) M.StructType = TypeName;
  // The division keeps T.Size8 * Count from wrapping before the sum is tested, and the 1 avoids
  // dividing by 0 for an empty structure.
  if (Count > kMaxStructSize / (T.Size8 == 0 ? 1 : T.Size8) || M.Offset8 + T.Size8 * Count > kMaxStructSize) {
    Error = "structure '" + Current->Name + "' is too large";
    return false;
  }
  L.Size4 = M.Offset4 + T.Size4 * Count;
  L.Size8 = M.Offset8 + T.Size8 * Count;
  L.Align4 = std::max(L.Align4, T.Align4);
  L.Align8 = std::max(L.Align8, T.Align8);
  Current->Members.push_back(M);
  return true;
}

void StructTable::End() {
  if (Current == nullptr) return;
  TypeLayout &L = Current->Layout;
  // Pads the end so that array elements stay aligned: a UINTN and a UINT8 take 5 and 9 bytes,
  // padded to 8 and 16.
  L.Size4 = AlignUp(L.Size4, L.Align4);
  L.Size8 = AlignUp(L.Size8, L.Align8);
  Current = nullptr;
}

// False means that Path is no structure path: it has no dot, nothing before the dot, or an unknown
// structure. True means that it is one, but Out is set only if Error is empty, so callers must
// test both.
bool StructTable::Resolve(std::string_view Path, NaturalOffset &Out, std::string &Error) const {
  Error.clear();
  size_t Dot = Path.find('.');
  if (Dot == std::string_view::npos || Dot == 0) return false;
  const StructDefinition *S = Find(Path.substr(0, Dot));
  if (S == nullptr) return false;
  uint64_t Offset4 = 0, Offset8 = 0;
  std::string_view Rest = Path.substr(Dot + 1);
  for (;;) {
    size_t Next = Rest.find('.');
    std::string_view Part = Rest.substr(0, Next);
    const StructMember *Found = nullptr;
    for (const StructMember &M : S->Members) {
      if (M.Name == Part) Found = &M;
    }
    if (Found == nullptr) {
      Error = "'" + S->Name + "' has no member '" + std::string(Part) + "'";
      return true;
    }
    Offset4 += Found->Offset4;
    Offset8 += Found->Offset8;
    if (Next == std::string_view::npos) break;
    if (Found->StructType.empty()) {
      Error = "member '" + std::string(Part) + "' of '" + S->Name + "' is not a structure";
      return true;
    }
    S = Find(Found->StructType);
    Rest = Rest.substr(Next + 1);
  }
  // The layout rules put every member on an index that holds for both sizes; this only
  // guards against a wrong layout.
  std::optional<ebcnat::NaturalIndex> N = ebcnat::FromLayouts(Offset4, Offset8);
  if (!N) {
    Error = "'" + std::string(Path) + "' has no natural index that holds for both natural sizes";
    return true;
  }
  Out = {static_cast<int64_t>(N->Units), static_cast<int64_t>(N->Constant)};
  return true;
}

}  // namespace ebcasm
