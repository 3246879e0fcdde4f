/*
 * Collects the frame slots in use, maps their old offsets to packed ones, then rewrites the R0
 * operands and frame adjustments to match. The first pass changes nothing, so its early returns
 * leave the code as it was.
 */
#include "tools/ebc-cc/FrameCompaction.h"

#include <algorithm>
#include <map>

#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

int64_t CompactFrame(std::vector<MInst> &Code, int64_t FirstValue, int64_t FrameSize) {
  std::map<int64_t, int64_t> Moved;
  int64_t Outgoing = 0;  // the end of the outgoing argument slots written
  bool KeepsLocals = false;
  for (const MInst &I : Code) {
    if (I.Kind == MKind::Break) return FrameSize;
    KeepsLocals |= I.Kind == MKind::Call && I.Symbol == kFrameBase;
    if (IsFrameAdjust(I)) continue;
    for (const MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
      if (!O || O->Reg != 0) continue;
      std::optional<int64_t> S = SlotOffset(*O);
      if (!S || !IsEightByteMove(I) || *S < 0 || *S % 8) return FrameSize;
      if (*S < FirstValue) Outgoing = std::max(Outgoing, *S + 8);
      if (*S >= FirstValue && *S < FrameSize) Moved[*S] = 0;
    }
  }
  // Without locals to keep, FirstValue 24, FrameSize 64, Outgoing 8 and used slots 32 and 48 give
  // new slots 8 and 16 and Size 24; an incoming argument at 80 then moves to 40.
  int64_t Next = KeepsLocals ? FirstValue : Outgoing;
  for (auto &[From, To] : Moved) {
    To = Next;
    Next += 8;
  }
  int64_t Size = Next;
  if (Size == 0) std::erase_if(Code, IsFrameAdjust);
  for (MInst &I : Code) {
    if (IsFrameAdjust(I)) {
      I.B.Index.Constant = I.B.Index.Constant < 0 ? -Size : Size;
    } else {
      for (MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
        if (!O || O->Reg != 0) continue;
        int64_t S = *SlotOffset(*O);
        int64_t To = S >= FrameSize ? S - FrameSize + Size : S >= FirstValue ? Moved.at(S) : S;
        *O = Mem(0, {0, To});
      }
    }
  }
  TidyMoves(Code);
  return Size;
}

}  // namespace ebccc
