/*
 * Tidies 8-byte moves in two sweeps: register self-moves are dropped first, then each remaining
 * move gets the narrowest opcode whose index fields hold its indexes.
 */
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

void TidyMoves(std::vector<MInst> &Code) {
  std::erase_if(Code, [](const MInst &I) {
    return IsEightByteMove(I) && IsPlainRegister(I.A) && IsPlainRegister(I.B) && I.A.Reg == I.B.Reg;
  });
  for (MInst &I : Code)
    if (IsEightByteMove(I)) {
      auto Fits = [&](unsigned W) {
        return (I.A.Kind != FieldKind::Index || IndexFits(I.A.Index, W)) &&
               (I.B.Kind != FieldKind::Index || IndexFits(I.B.Index, W));
      };
      // A move without indexes passes at 16 bits and becomes MOVqw.
      I.Op = Fits(16) ? ebc::Op::MOVqw : Fits(32) ? ebc::Op::MOVqd : ebc::Op::MOVqq;
    }
}

}  // namespace ebccc
