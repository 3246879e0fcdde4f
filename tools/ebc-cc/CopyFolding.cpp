#include "tools/ebc-cc/CopyFolding.h"

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

// Each fold recomputes liveness; the bound keeps very long functions' compile time in
// check (what is left is correct, only slower).
constexpr unsigned kMaxFolds = 400;

class CopyFolder {
 public:
  explicit CopyFolder(std::vector<MInst> &C) : Code(C) {}

  // After `MOV Rs, Rp`, reads of Rs up to the next write of either read Rp instead; the
  // move goes when Rs is not needed after that. Returns whether the code changed.
  bool ForwardCopy(size_t K) {
    const MInst &M = Code[K];
    unsigned Rs = M.A.Reg, Rp = M.B.Reg;
    size_t J = K + 1;
    bool Complete = true, Modified = false;
    for (; J < Code.size(); ++J) {
      MInst &I = Code[J];
      if (I.Kind == MKind::Label) {
        Complete = !LiveSets.LiveOut(J - 1, Rs);
        break;
      }
      if (HasB(I) && I.B.Reg == Rs) {
        I.B.Reg = Rp;
        Modified = true;
      }
      if (HasA(I) && I.A.Reg == Rs && (I.A.Indirect || I.Kind == MKind::Cmp || I.Kind == MKind::Cmpi)) {
        I.A.Reg = Rp;
        Modified = true;
      }
      if (Reads(I, Rs)) {
        Complete = false;
        break;
      }
      if (Writes(I, Rs)) break;
      if (Writes(I, Rp) || EndsBlock(I)) {
        Complete = !LiveSets.LiveOut(J, Rs);
        break;
      }
    }
    if (J == Code.size()) Complete = !LiveSets.LiveOut(J - 1, Rs);
    if (!Complete) return Modified;
    Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
    return true;
  }

  // `MOV Rp, Rs` where Rs dies: the chain of instructions computing Rs since its last
  // plain definition computes into Rp instead, when nothing between touches Rp. Where
  // Rs is still needed, only a chain that starts by copying Rp pays: that copy goes and
  // the final one turns round.
  bool RenameIntoCopy(size_t K) {
    const MInst &M = Code[K];
    unsigned Rp = M.A.Reg, Rs = M.B.Reg;
    bool Live = LiveSets.LiveOut(K, Rs);
    // `OP Rs, Rp; MOV Rp, Rs` is `OP Rp, Rs` for a commutative OP.
    if (!Live && K > 0) {
      MInst &P = Code[K - 1];
      bool Commutative = P.Op == ebc::Op::ADD || P.Op == ebc::Op::MUL || P.Op == ebc::Op::AND || P.Op == ebc::Op::OR ||
                         P.Op == ebc::Op::XOR;
      if (P.Kind == MKind::DataOp && Commutative && IsPlainRegister(P.A) && IsPlainRegister(P.B) && P.A.Reg == Rs &&
          P.B.Reg == Rp) {
        std::swap(P.A.Reg, P.B.Reg);
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
        return true;
      }
    }
    for (size_t J = K; J-- > 0;) {
      MInst &I = Code[J];
      if (EndsBlock(I) || I.Kind == MKind::Comment) return false;
      bool PlainDef = WritesAOnly(I) && I.A.Reg == Rs;
      if (!PlainDef && (Reads(I, Rp) || Writes(I, Rp))) return false;
      if (!PlainDef) continue;
      bool FromRp = IsEightByteMove(I) && IsPlainRegister(I.B) && I.B.Reg == Rp;
      if (Live && !FromRp) return false;
      I.A.Reg = Rp;
      for (size_t X = J + 1; X < K; ++X) {
        MInst &Y = Code[X];
        if (HasA(Y) && Y.A.Reg == Rs) Y.A.Reg = Rp;
        if (HasB(Y) && Y.B.Reg == Rs) Y.B.Reg = Rp;
      }
      if (Live) {
        std::swap(Code[K].A.Reg, Code[K].B.Reg);
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(J));
      } else {
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
      }
      return true;
    }
    return false;
  }

  void Fold() {
    for (unsigned Round = 0; Round < kMaxFolds; ++Round) {
      if (!LiveSets.Compute(Code, SlotNumbering{})) return;
      bool Changed = false;
      for (size_t K = 0; K < Code.size() && !Changed; ++K) {
        const MInst &M = Code[K];
        if (!IsEightByteMove(M) || !IsPlainRegister(M.A) || !IsPlainRegister(M.B) || M.A.Reg == M.B.Reg) continue;
        Changed = RenameIntoCopy(K) || ForwardCopy(K);
      }
      // A register written and never read: the write goes, unless it reads memory
      // other than a slot.
      for (size_t K = 0; K < Code.size() && !Changed; ++K) {
        const MInst &I = Code[K];
        if (!WritesAOnly(I) || I.A.Reg == 0 || LiveSets.LiveOut(K, I.A.Reg)) continue;
        if (I.Kind == MKind::Mov && I.B.Indirect && I.B.Reg != 0) continue;
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
        Changed = true;
      }
      if (!Changed) break;
    }
    TidyMoves(Code);
  }

 private:
  std::vector<MInst> &Code;
  Liveness LiveSets;
};

}  // namespace

void FoldCopies(std::vector<MInst> &Code) {
  if (NumberValueSlots(Code, 0)) CopyFolder(Code).Fold();
}

}  // namespace ebccc
