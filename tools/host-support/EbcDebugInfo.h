// The debug information of an EBC image that ebc-cc -g writes beside it as NAME.dbg
// (format in tools/ebc-cc/README.md): source files, functions, the line table, C types
// and where each variable lives. efihost's debugger reads it for source lines, `list`,
// `break FILE:LINE`, stepping by line and `print`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host-support/ImageIdentity.h"

namespace hostsupport {

struct EbcSourceRow {
  uint32_t Rva = 0;  // the row runs to the next row's Rva or its function's end
  unsigned File = 0;
  unsigned Line = 0;
};

struct EbcFunctionRange {
  uint32_t Start = 0, End = 0;
  int64_t Frame = 0;  // the bytes the prologue takes from R0
  std::string Name;
  unsigned File = 0, Line = 0;
};

enum class EbcTypeKind { Void, Int, Pointer, Typedef, Struct, Union, Enum, Array, Function };

struct EbcMember {
  uint64_t Offset = 0;
  unsigned Type = 0;
  std::string Name;
  unsigned BitOffset = 0, Bits = 0;  // Bits 0: not a bit-field
};

struct EbcType {
  EbcTypeKind Kind = EbcTypeKind::Void;
  uint64_t Size = 0;
  std::string Encoding;  // Int: signed, unsigned, char, uchar or bool
  unsigned Target = 0;   // Pointer, Typedef, Array: the type it refers to (0 void)
  uint64_t Count = 0;    // Array
  std::string Name;      // "" when anonymous
  std::vector<EbcMember> Members;
  std::vector<std::pair<int64_t, std::string>> Enumerators;
};

// Where a variable without a place of its own is over RVAs Start..End: in register
// Register (1-7) of the frame stopped there, or with Register 0 at R0 + FrameOffset.
struct EbcVariableRange {
  uint32_t Start = 0, End = 0;
  unsigned Register = 0;
  int64_t FrameOffset = 0;
};

struct EbcVariable {
  uint32_t Function = 0;  // the Start of its function
  bool Param = false;
  unsigned Line = 0;
  unsigned Type = 0;
  std::optional<int64_t> FrameOffset;  // at R0 + offset once the frame is set up; none: optimized out
  std::string Name;
  std::vector<EbcVariableRange> Ranges;  // where FrameOffset is none; elsewhere optimized out
};

struct EbcGlobal {
  uint32_t Rva = 0;
  unsigned Type = 0;
  std::string Name;
};

struct EbcDebugInfo {
  std::optional<ImageIdentity> Identity;
  std::vector<std::string> Files;  // file N is Files[N - 1]
  std::vector<EbcFunctionRange> Functions;
  std::vector<EbcSourceRow> Rows;  // by Rva
  std::vector<EbcType> Types;      // type N is Types[N - 1]
  std::vector<EbcVariable> Variables;
  std::vector<EbcGlobal> Globals;

  const EbcFunctionRange *FunctionAt(uint32_t Rva) const;
  // The row holding Rva inside its function, or null; *End gets where the row ends.
  const EbcSourceRow *RowAt(uint32_t Rva, uint32_t *End = nullptr) const;
  const EbcType *Type(unsigned N) const { return N == 0 || N > Types.size() ? nullptr : &Types[N - 1]; }
  // The file whose path is Name or ends in "/Name"; 0 when none.
  unsigned FileNamed(std::string_view Name) const;
  std::string FileName(unsigned N) const;  // the path's last part
};

bool ParseEbcDebugInfo(std::string_view Text, const std::string &File, EbcDebugInfo &Out, std::string &Error);

}  // namespace hostsupport
