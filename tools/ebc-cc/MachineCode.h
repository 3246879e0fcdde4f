// The back end's output: EBC instructions with symbolic targets, and data with
// symbolic addresses. The assembly writer prints it in ebc-as syntax; the image
// encoder turns it into a PE32+ EBC image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-natural/NaturalIndex.h"

namespace ebccc {

// A natural index: Units natural units plus Constant bytes, both with the same sign.
struct NaturalOffset {
  int64_t Units = 0;
  int64_t Constant = 0;
  bool operator==(const NaturalOffset &) const = default;
  NaturalOffset operator+(const NaturalOffset &Other) const { return {Units + Other.Units, Constant + Other.Constant}; }
  // Both parts of one sign, as an index field can carry them.
  bool Encodable() const { return ebcnat::FromSigned(Units, Constant).has_value(); }
  // The byte value on a processor whose natural unit is 8 bytes.
  int64_t Bytes64() const { return Units * 8 + Constant; }
};

// Whether a natural index fits an index field of W bits (16, 32 or 64).
inline bool IndexFits(NaturalOffset O, unsigned W) {
  std::optional<ebcnat::NaturalIndex> N = ebcnat::FromSigned(O.Units, O.Constant);
  return N && ebcnat::Fits(*N, W);
}

enum class FieldKind : uint8_t { None, Index, Immediate };

struct MOperand {
  unsigned Reg = 0;
  bool Indirect = false;
  FieldKind Kind = FieldKind::None;
  NaturalOffset Index;  // FieldKind::Index
  int64_t Value = 0;    // FieldKind::Immediate
  bool operator==(const MOperand &) const = default;
};

inline MOperand Reg(unsigned R) { return {R, false, FieldKind::None, {}, 0}; }
inline MOperand RegImm(unsigned R, int64_t V) { return {R, false, FieldKind::Immediate, {}, V}; }
inline MOperand RegIdx(unsigned R, NaturalOffset I) { return {R, false, FieldKind::Index, I, 0}; }
inline MOperand Mem(unsigned R, NaturalOffset I = {}) {
  return {R, true, I == NaturalOffset{} ? FieldKind::None : FieldKind::Index, I, 0};
}

enum class MKind : uint8_t {
  Label,   // Symbol: a code label
  Mov,     // Op (MOVbw..MOVqq, MOVnw, MOVnd), A, B
  Movi,    // MoveBits, A, Imm
  Movin,   // A, Nat
  Movrel,  // A, Symbol (the address of a code or data label)
  DataOp,  // Op, Is64, A, B
  Cmp,     // Op (CMPeq..), Is64, A (register), B
  Cmpi,    // Op (CMPIeq..), Is64, A, Imm
  Jmp,     // Cond, Symbol
  Jmp8,    // Cond, Symbol
  Call,    // Symbol: EBC call, relative; KeepsSaved: the callee keeps R4-R6
  CallEx,  // A: register holding the target
  Ret,
  Break,    // Imm: break code
  Comment,  // Symbol: text for the listing only
};

struct MInst {
  MKind Kind = MKind::Ret;
  ebc::Op Op = ebc::Op::BREAK;
  bool Is64 = true;
  unsigned MoveBits = 64;
  MOperand A, B;
  int64_t Imm = 0;
  NaturalOffset Nat;
  ebc::Cond Cond = ebc::Cond::Always;
  std::string Symbol;
  bool KeepsSaved = false;
  // The C line it was selected for (MProgram::SourceFiles[SourceFile - 1]); 0: none
  // of its own, it belongs to the line before it.
  unsigned SourceFile = 0, SourceLine = 0;
  // -g's mark on a store of a value a C variable is bound to (DebugInfo.h). No pass reads
  // it; a pass that keeps an instruction keeps what it computes, and one that makes a new
  // instruction leaves it 0.
  uint32_t DebugTag = 0;
};

// Functions ebc-cc compiles, and its memory helpers, return with R4-R6 as they found
// them; calls to anything else (through a pointer, or into assembly) may change every
// register.
constexpr unsigned kFirstSaved = 4, kLastSaved = 6;

// A "; FILE:LINE" comment in the text: its line there, the file (MProgram::SourceFiles
// from 1) and the C line.
struct SourceMark {
  unsigned Line, File, SourceLine;
};

struct MFunction {
  std::string Name;
  std::vector<MInst> Code;
  // A compiled function's code as ebc-as text, written once its passes are done (its
  // instructions take several times the room of their text), with its source marks and
  // the line of its last instruction, counted from 1 at its first line.
  std::string Assembly;
  std::vector<SourceMark> Marks;
  unsigned LastLine = 0;
};

// One piece of initialised data: bytes, a run of zero bytes, or an absolute address of a
// symbol (8 bytes, relocated at load).
struct DataItem {
  std::vector<uint8_t> Bytes;
  std::string AddressOf;  // non-empty: an 8-byte absolute address of this symbol
  int64_t Addend = 0;
  uint64_t Zeros = 0;  // non-zero: that many zero bytes (and no Bytes)
};

struct MData {
  std::string Name;
  unsigned Align = 8;
  std::vector<DataItem> Items;
  uint64_t Size = 0;      // bytes so far, address items counting 8
  bool ZeroFill = false;  // all Size bytes zero: reserved in '.bss', no Items, no bytes in the file

  void Add(DataItem Item) {
    Size += !Item.AddressOf.empty() ? 8 : Item.Zeros != 0 ? Item.Zeros : Item.Bytes.size();
    Items.push_back(std::move(Item));
  }
};

struct MProgram {
  std::vector<MFunction> Functions;  // the entry routine first
  std::vector<MData> Data;
  std::string Entry;
  std::vector<std::string> SourceFiles;  // the paths MInst::SourceFile numbers from 1
};

}  // namespace ebccc
