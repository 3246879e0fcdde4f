#include "tools/ebc-cc/UseFolding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include <numeric>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

// How far back the folds that look past the instruction before search: they look for a
// store or a MOVI a few instructions up, and long blocks must not make them quadratic.
constexpr size_t kReach = 32;

// The code being folded, with where each instruction stood when liveness was computed.
// Folds only drop reads of a value together with its definition, or move a definition
// onto the instruction before, so registers that were dead then are dead still.
struct Folding {
  std::vector<MInst> &Code;
  std::vector<size_t> Origin;
  const Liveness &Live;
  bool Known = false;

  void Erase(size_t K) {
    Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
    Origin.erase(Origin.begin() + static_cast<std::ptrdiff_t>(K));
  }
};

// The bytes a move carries: 1, 2, 4 or 8, or 0 for the natural forms.
unsigned MoveBytes(ebc::Op O) {
  switch (O) {
    case ebc::Op::MOVbw:
    case ebc::Op::MOVbd: return 1;
    case ebc::Op::MOVww:
    case ebc::Op::MOVwd: return 2;
    case ebc::Op::MOVdw:
    case ebc::Op::MOVdd: return 4;
    case ebc::Op::MOVqw:
    case ebc::Op::MOVqd:
    case ebc::Op::MOVqq: return 8;
    default: return 0;
  }
}

// Whether the value in R after Code[K] is read by nothing later: R is written before any
// read, or a call changes it first, within the straight-line code that follows, or it is
// not live where that code ends.
bool DeadAfter(const Folding &Fold, size_t K, unsigned R) {
  const std::vector<MInst> &Code = Fold.Code;
  for (size_t J = K + 1; J < Code.size(); ++J) {
    const MInst &I = Code[J];
    if (Reads(I, R)) return false;
    if (IsCall(I)) return !(I.KeepsSaved && IsSaved(R));
    if (Writes(I, R)) return true;
    if (EndsBlock(I)) return Fold.Known && !Fold.Live.LiveIn(Fold.Origin[J], R);
  }
  return false;
}

// A narrow move into a plain register: the register then holds the value zero-extended.
bool IsNarrowMoveInto(const MInst &I, unsigned R, unsigned Bytes) {
  unsigned N = MoveBytes(I.Op);
  return I.Kind == MKind::Mov && IsPlainRegister(I.A) && I.A.Reg == R && N != 0 && N <= Bytes;
}

// A 32-bit data operation into a plain register, which clears the register's upper half.
bool IsNarrowOperationInto(const MInst &I, unsigned R) {
  return I.Kind == MKind::DataOp && !I.Is64 && IsPlainRegister(I.A) && I.A.Reg == R;
}

// The zero extension of Code[K + 1] after the narrow move or 32-bit operation of Code[K],
// or a copy into a register that Code[K + 1] narrows in place.
bool FoldExtension(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Move = Code[K], &Extend = Code[K + 1];
  unsigned Bytes = MoveBytes(Extend.Op);
  if (Extend.Kind != MKind::Mov || Bytes == 0 || Bytes == 8 || !IsPlainRegister(Extend.A) ||
      !IsPlainRegister(Extend.B) || Extend.B.Kind != FieldKind::None)
    return false;
  unsigned From = Extend.B.Reg, To = Extend.A.Reg;
  auto Drop = [&](size_t At) {
    Fold.Erase(At);
    return true;
  };
  // MOVqw Rx, <source>; MOVxw Rx, Rx as MOVxw Rx, <source>: the low bytes of the value (a
  // register plus its index, or memory, which is little-endian), extended.
  bool WordForm = Extend.Op == ebc::Op::MOVbw || Extend.Op == ebc::Op::MOVww || Extend.Op == ebc::Op::MOVdw;
  if (From == To && WordForm && Move.Kind == MKind::Mov && Move.Op == ebc::Op::MOVqw && IsPlainRegister(Move.A) &&
      Move.A.Reg == To) {
    Extend.B = Move.B;
    return Drop(K);
  }
  if (Bytes == 4 && IsNarrowOperationInto(Move, From)) {
    if (From == To) return Drop(K + 1);
    // OP32 Rx, Ry; MOVdw Ry, Rx as OP32 Ry, Rx where the operation commutes.
    if (!IsCommutative(Move.Op) || !IsPlainRegister(Move.B) || Move.B.Kind != FieldKind::None || Move.B.Reg != To ||
        !DeadAfter(Fold, K + 1, From))
      return false;
    std::swap(Move.A.Reg, Move.B.Reg);
    return Drop(K + 1);
  }
  if (!IsNarrowMoveInto(Move, From, Bytes) || (From != To && !DeadAfter(Fold, K + 1, From))) return false;
  Move.A.Reg = To;
  return Drop(K + 1);
}

// MOVI Rm, mask; AND Rx, Rm as the narrow move of Rx onto itself.
bool FoldMask(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Load = Code[K], &And = Code[K + 1];
  if (Load.Kind != MKind::Movi || Load.A.Indirect || And.Kind != MKind::DataOp || And.Op != ebc::Op::AND ||
      !IsPlainRegister(And.A) || !IsPlainRegister(And.B) || And.B.Reg != Load.A.Reg || And.A.Reg == Load.A.Reg ||
      !DeadAfter(Fold, K + 1, Load.A.Reg))
    return false;
  ebc::Op Narrow;
  if (Load.Imm == 0xFF)
    Narrow = ebc::Op::MOVbw;
  else if (Load.Imm == 0xFFFF)
    Narrow = ebc::Op::MOVww;
  else if (Load.Imm == 0xFFFFFFFF)
    Narrow = ebc::Op::MOVdw;
  else
    return false;
  unsigned R = And.A.Reg;
  Load = {.Kind = MKind::Mov, .Op = Narrow, .A = Reg(R), .B = Reg(R)};
  Fold.Erase(K + 1);
  return true;
}

// MOVqw Rt, @Ra(i); OP Rx, Rt as OP Rx, @Ra(i): a slot or any other memory operand.
bool FoldSlotOperand(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Load = Code[K], &Use = Code[K + 1];
  // An 8-byte load serves either width (a 32-bit operation reads the low half); a 4-byte
  // one, zero-extended, only a 32-bit operation, which reads those 4 bytes.
  bool Loads8 = IsEightByteMove(Load), Loads4 = Load.Kind == MKind::Mov && Load.Op == ebc::Op::MOVdw;
  // Memory other than a slot is taken at byte offsets only: the VM decodes an operand's
  // natural units on each pass, which costs more than the load it saves.
  bool Bytes = Load.B.Kind == FieldKind::None || Load.B.Index.Units == 0;
  if (!(Loads8 || (Loads4 && !Use.Is64)) || !IsPlainRegister(Load.A) || !Load.B.Indirect ||
      (Load.B.Reg != kStackPointer && !Bytes) || (Load.B.Kind == FieldKind::Index && !IndexFits(Load.B.Index, 16)))
    return false;
  unsigned T = Load.A.Reg;
  if ((Use.Kind != MKind::DataOp && Use.Kind != MKind::Cmp) || !IsPlainRegister(Use.A) || Use.A.Reg == T ||
      !IsPlainRegister(Use.B) || Use.B.Reg != T || !DeadAfter(Fold, K + 1, T))
    return false;
  Use.B = Load.B;
  Fold.Erase(K);
  return true;
}

// MOVxw Rt, @Ra(i); MOVxw @Rb(j), Rt as the memory-to-memory MOVxw @Rb(j), @Ra(i).
bool FoldMemoryMove(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Load = Code[K], &Store = Code[K + 1];
  bool WordForm = Load.Op == ebc::Op::MOVbw || Load.Op == ebc::Op::MOVww || Load.Op == ebc::Op::MOVdw ||
                  Load.Op == ebc::Op::MOVqw || Load.Op == ebc::Op::MOVnw;
  if (Load.Kind != MKind::Mov || Store.Kind != MKind::Mov || !WordForm || Store.Op != Load.Op ||
      !IsPlainRegister(Load.A) || !Load.B.Indirect || !Store.A.Indirect || !IsPlainRegister(Store.B))
    return false;
  unsigned T = Load.A.Reg;
  if (Store.B.Reg != T || Store.A.Reg == T || Load.B.Reg == T || !DeadAfter(Fold, K + 1, T)) return false;
  Store.B = Load.B;
  Fold.Erase(K);
  return true;
}

// MOVqw Rt, Ra(i); MOVxw ..@Rt(j).. as MOVxw ..@Ra(i + j)..: an address made for one access.
bool FoldAddress(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Make = Code[K], &Use = Code[K + 1];
  bool WordForm = Use.Op == ebc::Op::MOVbw || Use.Op == ebc::Op::MOVww || Use.Op == ebc::Op::MOVdw ||
                  Use.Op == ebc::Op::MOVqw || Use.Op == ebc::Op::MOVnw;
  if (!IsEightByteMove(Make) || !IsPlainRegister(Make.A) || Make.B.Indirect || Use.Kind != MKind::Mov || !WordForm)
    return false;
  unsigned T = Make.A.Reg;
  MOperand *Address = Use.A.Indirect && Use.A.Reg == T ? &Use.A : Use.B.Indirect && Use.B.Reg == T ? &Use.B : nullptr;
  MOperand *Other = Address == &Use.A ? &Use.B : &Use.A;
  if (!Address || Other->Reg == T || Make.B.Reg == T) return false;
  NaturalOffset Sum = Make.B.Index + Address->Index;
  if (!IndexFits(Sum, 16) || !DeadAfter(Fold, K + 1, T)) return false;
  *Address = Mem(Make.B.Reg, Sum);
  Fold.Erase(K);
  return true;
}

// MOVqw @Ra(i), Rx; MOVqw Ry, @Ra(i) reads back what Rx holds.
bool FoldReload(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Store = Code[K], &Load = Code[K + 1];
  if (!IsEightByteMove(Store) || !IsEightByteMove(Load) || !Store.A.Indirect || !IsPlainRegister(Store.B) ||
      Store.B.Kind != FieldKind::None || !IsPlainRegister(Load.A) || !Load.B.Indirect || Load.B.Reg != Store.A.Reg ||
      Load.B.Kind != Store.A.Kind || !(Load.B.Index == Store.A.Index))
    return false;
  if (Load.A.Reg == Store.B.Reg) {
    Fold.Erase(K + 1);
    return true;
  }
  Load.B = Reg(Store.B.Reg);
  return true;
}

// MOVqw @R0(s), Rx ... MOVqw Ry, @R0(s) reads back what Rx holds, where nothing between
// writes Rx, memory other than other slots, or the frame (value slots are reached only as
// @R0(s), 8 bytes at a time).
bool FoldSlotReload(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  MInst &Load = Code[K + 1];
  std::optional<int64_t> Slot = IsEightByteMove(Load) ? SlotOffset(Load.B) : std::nullopt;
  if (!Slot || !IsPlainRegister(Load.A)) return false;
  for (size_t J = K + 1; J-- > 0 && J + kReach > K;) {
    const MInst &I = Code[J];
    if (EndsBlock(I) || Writes(I, kStackPointer)) return false;
    if (!HasA(I) || !I.A.Indirect) continue;
    // Another 8-byte slot is a place of its own.
    std::optional<int64_t> Other = IsEightByteMove(I) ? SlotOffset(I.A) : std::nullopt;
    if (Other && *Other != *Slot && *Other % 8 == 0 && *Slot % 8 == 0) continue;
    if (!IsEightByteMove(I) || Other != Slot || !IsPlainRegister(I.B) || I.B.Kind != FieldKind::None) return false;
    unsigned Rx = I.B.Reg;
    for (size_t X = J + 1; X <= K; ++X)
      if (Writes(Code[X], Rx)) return false;
    if (Rx == Load.A.Reg)
      Fold.Erase(K + 1);
    else
      Load.B = Reg(Rx);
    return true;
  }
  return false;
}

// MOVI Rt, c; OP Ra, Rt as OP Ra, Rk(c - k), where Rk still holds k from a MOVI earlier in
// the straight-line code and nothing reads Rt after. Masks stay for FoldMask.
bool FoldImmediateOnHeld(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  const MInst &Load = Code[K];
  MInst &Use = Code[K + 1];
  if (Load.Kind != MKind::Movi || Load.MoveBits != 64 || !IsPlainRegister(Load.A) || Use.Kind != MKind::DataOp ||
      !IsPlainRegister(Use.B) || Use.B.Kind != FieldKind::None)
    return false;
  unsigned Rt = Load.A.Reg;
  if (Use.B.Reg != Rt || Use.A.Reg == Rt || (Use.Op == ebc::Op::AND && IsNarrowMask(Load.Imm))) return false;
  bool Written[8] = {};
  Written[Rt] = true;
  for (size_t J = K; J-- > 0 && J + kReach > K;) {
    const MInst &I = Code[J];
    if (EndsBlock(I)) return false;
    std::optional<unsigned> R = WrittenRegister(I);
    if (!R || Written[*R]) continue;
    Written[*R] = true;
    if (I.Kind != MKind::Movi || I.MoveBits != 64 || I.A.Indirect || Load.Imm - I.Imm < INT16_MIN ||
        Load.Imm - I.Imm > INT16_MAX)
      continue;
    if (!DeadAfter(Fold, K + 1, Rt)) return false;
    Use.B = RegImm(*R, Load.Imm - I.Imm);
    Fold.Erase(K);
    return true;
  }
  return false;
}

// A MOVI of what its register already holds from a MOVI earlier in the straight-line code.
bool DropRepeatedImmediate(Folding &Fold, size_t K) {
  const MInst &Load = Fold.Code[K];
  if (Load.Kind != MKind::Movi || !IsPlainRegister(Load.A)) return false;
  for (size_t J = K; J-- > 0;) {
    const MInst &I = Fold.Code[J];
    if (Writes(I, Load.A.Reg)) {
      if (I.Kind != MKind::Movi || I.MoveBits != Load.MoveBits || I.Imm != Load.Imm) return false;
      Fold.Erase(K);
      return true;
    }
    if (EndsBlock(I)) return false;
  }
  return false;
}

// The CMPI of a compare's condition, with its operands swapped where Turned.
ebc::Op ImmediateCompare(ebc::Op O, bool Turned) {
  switch (O) {
    case ebc::Op::CMPeq: return ebc::Op::CMPIeq;
    case ebc::Op::CMPlte: return Turned ? ebc::Op::CMPIgte : ebc::Op::CMPIlte;
    case ebc::Op::CMPgte: return Turned ? ebc::Op::CMPIlte : ebc::Op::CMPIgte;
    case ebc::Op::CMPulte: return Turned ? ebc::Op::CMPIugte : ebc::Op::CMPIulte;
    default: return Turned ? ebc::Op::CMPIulte : ebc::Op::CMPIugte;
  }
}

// MOVI Rt, c; CMP Ra, Rt as CMPI Ra, c, and CMP Rt, Rb as CMPI Rb, c with the condition
// turned round: where c fits the 32-bit immediate (sign-extended, or the low half of a
// 32-bit compare; not negative for an unsigned 64-bit compare).
bool FoldCompareImmediate(Folding &Fold, size_t K) {
  std::vector<MInst> &Code = Fold.Code;
  const MInst &Load = Code[K];
  MInst &Compare = Code[K + 1];
  if (Load.Kind != MKind::Movi || Load.MoveBits != 64 || !IsPlainRegister(Load.A) || Compare.Kind != MKind::Cmp ||
      !IsPlainRegister(Compare.B) || Compare.B.Kind != FieldKind::None || Compare.A.Indirect)
    return false;
  unsigned T = Load.A.Reg;
  int64_t C = Compare.Is64 ? Load.Imm : static_cast<int32_t>(Load.Imm);
  if (C < INT32_MIN || C > INT32_MAX || Compare.A.Reg == Compare.B.Reg || (Compare.A.Reg != T && Compare.B.Reg != T) ||
      !DeadAfter(Fold, K + 1, T))
    return false;
  bool Turned = Compare.A.Reg == T;
  unsigned Other = Turned ? Compare.B.Reg : Compare.A.Reg;
  ebc::Op Cmpi = ImmediateCompare(Compare.Op, Turned);
  // The unsigned 64-bit CMPI zero-extends the low 32 bits of its immediate.
  if (Compare.Is64 && (Cmpi == ebc::Op::CMPIulte || Cmpi == ebc::Op::CMPIugte) && C < 0) return false;
  Compare = MInst{.Kind = MKind::Cmpi,
                  .Op = Cmpi,
                  .Is64 = Compare.Is64,
                  .A = Reg(Other),
                  .Imm = C,
                  .SourceFile = Compare.SourceFile,
                  .SourceLine = Compare.SourceLine};
  Fold.Erase(K);
  return true;
}

// Whether two instructions compute the same (their source positions and tags aside).
bool SameComputation(const MInst &X, const MInst &Y) {
  return X.Kind == Y.Kind && X.Op == Y.Op && X.Is64 == Y.Is64 && X.MoveBits == Y.MoveBits && X.A == Y.A && X.B == Y.B &&
         X.Imm == Y.Imm && X.Nat == Y.Nat && X.Cond == Y.Cond && X.Symbol == Y.Symbol && X.KeepsSaved == Y.KeepsSaved;
}

}  // namespace

// Instructions a window of the fold loop takes at least, up to the next label: an erase
// moves what follows it in the window only, so that a function of a million
// instructions folds in linear time. Folds stay within straight-line code, and each
// window ends with the label the next one starts with, so windows fold as the whole
// (but for blocks of more than four windows, which are cut).
constexpr size_t kFoldWindow = 4096;
// A window folds in pieces of at least this many instructions that end at labels too,
// which keeps each erase short where blocks are; the windows alone say where blocks are cut.
constexpr size_t kFoldPiece = 256;

void FoldSingleUses(std::vector<MInst> &Code) {
  Liveness Live;
  bool Known = Live.Compute(Code, SlotNumbering{});
  // Folded pieces are written back from the front: a piece keeps at most what it took.
  size_t Written = 0;
  std::vector<MInst> Before;
  // Folds Code[Start, End), and the label at End where AtLabel, which starts the next piece.
  auto FoldPiece = [&](size_t Start, size_t End, bool AtLabel) {
    size_t Last = AtLabel ? End + 1 : End;
    std::vector<MInst> Window(std::make_move_iterator(Code.begin() + static_cast<std::ptrdiff_t>(Start)),
                              std::make_move_iterator(Code.begin() + static_cast<std::ptrdiff_t>(Last)));
    if (AtLabel) Code[End] = Window.back();
    // The piece as it was, where an instruction in it binds a variable.
    bool Tagged = std::any_of(Window.begin(), Window.end(), [](const MInst &I) { return I.DebugTag != 0; });
    if (Tagged) Before = Window;
    Folding Fold{Window, std::vector<size_t>(Window.size()), Live, Known};
    std::iota(Fold.Origin.begin(), Fold.Origin.end(), Start);
    for (size_t K = 0; K + 1 < Window.size();) {
      // A fold may make one with the instruction before.
      if (FoldExtension(Fold, K) || FoldMask(Fold, K) || FoldSlotOperand(Fold, K) || FoldMemoryMove(Fold, K) ||
          FoldReload(Fold, K) || FoldAddress(Fold, K) || FoldCompareImmediate(Fold, K) || FoldSlotReload(Fold, K) ||
          DropRepeatedImmediate(Fold, K) || FoldImmediateOnHeld(Fold, K))
        K -= K > 0;
      else
        ++K;
    }
    size_t Keep = Window.size() - (AtLabel ? 1 : 0);
    // A fold rewrites instructions in place: one that no longer computes what it did
    // binds no variable (a tag names the value an instruction computed when it was made).
    if (Tagged)
      for (size_t K = 0; K < Keep; ++K)
        if (Window[K].DebugTag != 0 && !SameComputation(Window[K], Before[Fold.Origin[K] - Start]))
          Window[K].DebugTag = 0;
    std::move(Window.begin(), Window.begin() + static_cast<std::ptrdiff_t>(Keep),
              Code.begin() + static_cast<std::ptrdiff_t>(Written));
    Written += Keep;
  };
  for (size_t Start = 0; Start < Code.size();) {
    size_t End = std::min(Start + kFoldWindow, Code.size());
    size_t Limit = std::min(Start + 4 * kFoldWindow, Code.size());
    while (End < Limit && Code[End].Kind != MKind::Label) ++End;
    // The label starts the next window too; a block longer than the limit is cut where
    // it reaches it, and no fold spans the cut (the liveness there is not asked).
    bool AtLabel = End < Code.size() && Code[End].Kind == MKind::Label;
    for (size_t From = Start; From < End;) {
      size_t To = std::min(From + kFoldPiece, End);
      while (To < End && Code[To].Kind != MKind::Label) ++To;
      FoldPiece(From, To, To < End || AtLabel);
      From = To;
    }
    Start = End;
  }
  Code.resize(Written);
}

}  // namespace ebccc
