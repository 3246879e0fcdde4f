/*
 * Makes a finished function preserve the saved registers it writes, in two stages. It first
 * renames a saved register to an unnamed scratch register where no call finds it live, which costs
 * no memory access. Registers still written after that get 8-byte slots at the top of the frame:
 * the stack adjustments grow, references above the old frame shift, stores follow the entry
 * adjustment and reloads precede each return's adjustment.
 */
#include "tools/ebc-cc/SavedRegisters.h"

#include <algorithm>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

bool KeepSavedRegisters(std::vector<MInst> &Code, int64_t FrameSize) {
  bool Named[8] = {};
  for (const MInst &I : Code)
    for (unsigned R : RegistersNamed(I)) Named[R] = true;
  // A Break anywhere rules out renaming, so every saved register written is then stored and
  // reloaded.
  bool Breaks = std::any_of(Code.begin(), Code.end(), [](const MInst &I) { return I.Kind == MKind::Break; });
  // Liveness only where there is a saved register to move.
  Liveness Live;
  if (!Breaks && std::any_of(Named + kFirstSaved, Named + kLastSaved + 1, [](bool N) { return N; }) &&
      Live.Compute(Code, SlotNumbering{}))
    for (unsigned S = kFirstSaved; S <= kLastSaved; ++S) {
      bool Crosses = false;
      for (size_t K = 0; K < Code.size(); ++K) Crosses |= IsCall(Code[K]) && Live.LiveOut(K, S);
      if (Crosses || !Named[S]) continue;
      unsigned Free = 0;
      for (unsigned R = 1; R < kFirstSaved && !Free; ++R)
        if (!Named[R]) Free = R;
      // A later S would find no free scratch register either, since renaming only uses them up.
      if (!Free) break;
      for (MInst &I : Code) {
        if ((HasA(I) || I.Kind == MKind::CallEx) && I.A.Reg == S) I.A.Reg = Free;
        if (HasB(I) && I.B.Reg == S) I.B.Reg = Free;
      }
      Named[S] = false;
      Named[Free] = true;
    }
  std::vector<unsigned> Saved;
  for (unsigned S = kFirstSaved; S <= kLastSaved; ++S)
    if (std::any_of(Code.begin(), Code.end(), [&](const MInst &I) { return Writes(I, S); })) Saved.push_back(S);
  if (Saved.empty()) return true;
  int64_t Grown = FrameSize + 8 * static_cast<int64_t>(Saved.size());
  if (FrameSize == 0) {
    // A function without a frame gets one for the saves.
    MInst Adjust{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(0), .B = RegIdx(0, {})};
    // The adjustment becomes instruction 1, behind the label, with a copy before each Ret; the
    // index stays 0 until the loop below fills in Grown.
    std::vector<MInst> Framed = {std::move(Code[0]), Adjust};
    for (size_t K = 1; K < Code.size(); ++K) {
      if (Code[K].Kind == MKind::Ret) Framed.push_back(Adjust);
      Framed.push_back(std::move(Code[K]));
    }
    Code = std::move(Framed);
  }
  bool Fits = true;
  for (size_t K = 0; K < Code.size(); ++K) {
    MInst &I = Code[K];
    if (IsFrameAdjust(I)) {
      // With FrameSize 32 and two registers Grown is 48: -48 on entry, +48 at the others.
      I.B.Index.Constant = K == 1 ? -Grown : Grown;
      continue;
    }
    for (MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
      if (!O || O->Reg != 0 || O->Kind != FieldKind::Index || O->Index.Units != 0 || O->Index.Constant < FrameSize)
        continue;
      // With those numbers index 48 moves to 64, while locals below 32 stay put.
      O->Index.Constant += Grown - FrameSize;
      Fits &= IsEightByteMove(I) || IndexFits(O->Index, 16);
    }
  }
  auto Slot = [&](size_t K) { return Mem(0, {0, FrameSize + 8 * static_cast<int64_t>(K)}); };
  std::vector<MInst> Out;
  Out.reserve(Code.size() + 4 * Saved.size());
  for (size_t K = 0; K < Code.size(); ++K) {
    bool Epilogue = IsFrameAdjust(Code[K]) && K + 1 < Code.size() && Code[K + 1].Kind == MKind::Ret;
    bool Prologue = K == 1 && IsFrameAdjust(Code[K]);
    // The reloads address their slots from the lowered stack pointer, so they go before the
    // adjustment that raises it.
    if (Epilogue)
      for (size_t X = 0; X < Saved.size(); ++X)
        Out.push_back({.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(Saved[X]), .B = Slot(X)});
    Out.push_back(std::move(Code[K]));
    if (Prologue)
      for (size_t X = 0; X < Saved.size(); ++X)
        Out.push_back({.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Slot(X), .B = Reg(Saved[X])});
  }
  Code = std::move(Out);
  TidyMoves(Code);
  return Fits;
}

}  // namespace ebccc
