#include "tools/ebc-cc/CopyFolding.h"

#include <set>
#include <string_view>
#include <unordered_map>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

// A function folds far fewer times than it has instructions (a third at most in the
// Csmith programs); the bound only guarantees an end in time proportional to the code.
constexpr size_t kFoldsPerInstruction = 2;

// Registers R1-R7 as bits of a byte.
using RegisterSet = uint8_t;

// The folds work on one block of liveness at a time: every fold reads and changes the
// instructions of one block only, and asks only which registers are live within it,
// which follows from its instructions and what is live at its end. A block whose scan
// found nothing stays clean until its code or what is live at its end changes, so
// that each fold costs a scan of its block and, where the block's uses or definitions
// changed, the blocks' liveness again; the code is folded as if every fold restarted
// the search from the top of the function.
class CopyFolder {
 public:
  // Splits Code where liveness's blocks start; false where a jump names no label.
  bool Split(std::vector<MInst> &Code) {
    for (size_t K = 0; K < Code.size(); ++K) {
      const MKind Before = K ? Code[K - 1].Kind : MKind::Label;
      if (K == 0 || Code[K].Kind == MKind::Label || Before == MKind::Jmp || Before == MKind::Jmp8 ||
          Before == MKind::Ret)
        Blocks.emplace_back();
      Blocks.back().push_back(std::move(Code[K]));
    }
    Code = std::vector<MInst>();
    // A label starts its block; folds never move one.
    std::unordered_map<std::string_view, size_t> Labels;
    for (size_t B = 0; B < Blocks.size(); ++B)
      if (Blocks[B][0].Kind == MKind::Label) Labels.insert_or_assign(Blocks[B][0].Symbol, B);
    Next.resize(Blocks.size());
    for (size_t B = 0; B < Blocks.size(); ++B) {
      const MInst &Last = Blocks[B].back();
      if (IsJump(Last)) {
        auto It = Labels.find(Last.Symbol);
        if (It == Labels.end()) return false;
        Next[B].push_back(It->second);
        if (Last.Cond == ebc::Cond::Always) continue;
      }
      if (Last.Kind != MKind::Ret && B + 1 < Blocks.size()) Next[B].push_back(B + 1);
    }
    Gen.assign(Blocks.size(), 0);
    Kill.assign(Blocks.size(), 0);
    for (size_t B = 0; B < Blocks.size(); ++B) Summarize(B);
    SolveLiveness();
    for (size_t B = 0; B < Blocks.size(); ++B) {
      CopiesLeft.insert(B);
      DeadWritesLeft.insert(B);
    }
    return true;
  }

  void Fold() {
    size_t Size = 0;
    for (const std::vector<MInst> &Block : Blocks) Size += Block.size();
    for (size_t Folds = 0; Folds < kFoldsPerInstruction * Size; ++Folds) {
      size_t B = 0;
      bool Changed = false;
      while (!Changed && !CopiesLeft.empty()) {
        B = *CopiesLeft.begin();
        Changed = FoldCopyIn(B);
        if (!Changed) CopiesLeft.erase(CopiesLeft.begin());
      }
      // A register written and never read: the write goes, unless it reads memory
      // other than a slot. Only where no copy folds anywhere.
      while (!Changed && !DeadWritesLeft.empty()) {
        B = *DeadWritesLeft.begin();
        Changed = RemoveDeadWriteIn(B);
        if (!Changed) DeadWritesLeft.erase(DeadWritesLeft.begin());
      }
      if (!Changed) break;
      AfterFold(B);
    }
  }

  // The blocks joined again.
  void Join(std::vector<MInst> &Code) {
    size_t Size = 0;
    for (const std::vector<MInst> &B : Blocks) Size += B.size();
    Code.reserve(Size);
    for (std::vector<MInst> &B : Blocks) {
      for (MInst &I : B) Code.push_back(std::move(I));
      B = std::vector<MInst>();
    }
  }

 private:
  static RegisterSet Bit(unsigned R) { return static_cast<RegisterSet>(1u << R); }

  // Block B's registers read before any write (Gen) and written (Kill).
  void Summarize(size_t B) {
    RegisterSet G = 0, K = 0;
    for (size_t X = Blocks[B].size(); X-- > 0;) {
      Effect E = EffectOf(Blocks[B][X], NoSlots);
      for (unsigned D : E.Defs) {
        G &= static_cast<RegisterSet>(~Bit(D));
        K |= Bit(D);
      }
      for (unsigned U : E.Uses) G |= Bit(U);
    }
    Gen[B] = G;
    Kill[B] = K;
  }

  // The least solution of the blocks' equations, from nothing live.
  void SolveLiveness() {
    In.assign(Blocks.size(), 0);
    Out.assign(Blocks.size(), 0);
    for (bool Moved = true; Moved;) {
      Moved = false;
      for (size_t B = Blocks.size(); B-- > 0;) {
        for (size_t S : Next[B]) Out[B] |= In[S];
        RegisterSet Value = Gen[B] | (Out[B] & ~Kill[B]);
        Moved |= Value != In[B];
        In[B] = Value;
      }
    }
  }

  // After a fold in block B: B is scanned again, and so is every block whose live-out
  // registers the fold changed.
  void AfterFold(size_t B) {
    CopiesLeft.insert(B);
    DeadWritesLeft.insert(B);
    RegisterSet G = Gen[B], K = Kill[B];
    Summarize(B);
    if (Gen[B] == G && Kill[B] == K) return;
    std::vector<RegisterSet> Before = std::move(Out);
    SolveLiveness();
    for (size_t X = 0; X < Blocks.size(); ++X)
      if (Out[X] != Before[X]) {
        CopiesLeft.insert(X);
        DeadWritesLeft.insert(X);
      }
  }

  // The registers live after each instruction of block B.
  void LiveWithin(size_t B) {
    const std::vector<MInst> &Code = Blocks[B];
    LiveAfter.resize(Code.size());
    RegisterSet Live = Out[B];
    for (size_t K = Code.size(); K-- > 0;) {
      LiveAfter[K] = Live;
      Effect E = EffectOf(Code[K], NoSlots);
      for (unsigned D : E.Defs) Live &= static_cast<RegisterSet>(~Bit(D));
      for (unsigned U : E.Uses) Live |= Bit(U);
    }
  }
  bool LiveOut(size_t K, unsigned R) const { return LiveAfter[K] & Bit(R); }

  bool FoldCopyIn(size_t B) {
    LiveWithin(B);
    std::vector<MInst> &Code = Blocks[B];
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &M = Code[K];
      if (!IsEightByteMove(M) || !IsPlainRegister(M.A) || !IsPlainRegister(M.B) || M.A.Reg == M.B.Reg) continue;
      if (RenameIntoCopy(Code, K) || RenameThroughOtherOperand(Code, K) || ForwardCopy(Code, K)) return true;
    }
    return false;
  }

  bool RemoveDeadWriteIn(size_t B) {
    LiveWithin(B);
    std::vector<MInst> &Code = Blocks[B];
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &I = Code[K];
      if (!WritesAOnly(I) || I.A.Reg == 0 || LiveOut(K, I.A.Reg)) continue;
      if (I.Kind == MKind::Mov && I.B.Indirect && I.B.Reg != 0) continue;
      Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
      return true;
    }
    return false;
  }

  // After `MOV Rs, Rp`, reads of Rs up to the next write of either read Rp instead; the
  // move goes when Rs is not needed after that. Returns whether the code changed. A
  // block ends at a label, so the end of its code is where the next label was.
  bool ForwardCopy(std::vector<MInst> &Code, size_t K) {
    const MInst &M = Code[K];
    unsigned Rs = M.A.Reg, Rp = M.B.Reg;
    size_t J = K + 1;
    bool Complete = true, Modified = false;
    for (; J < Code.size(); ++J) {
      MInst &I = Code[J];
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
        Complete = !LiveOut(J, Rs);
        break;
      }
    }
    if (J == Code.size()) Complete = !LiveOut(J - 1, Rs);
    if (!Complete) return Modified;
    Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
    return true;
  }

  // `MOV Rp, Rs` where Rs dies: the chain of instructions computing Rs since its last
  // plain definition computes into Rp instead, when nothing between touches Rp. Where
  // Rs is still needed, a chain that starts by copying Rp loses that copy and the final
  // one turns round; any other does where Rs's later reads can read Rp (TailReadsCopy).
  bool RenameIntoCopy(std::vector<MInst> &Code, size_t K) {
    const MInst &M = Code[K];
    unsigned Rp = M.A.Reg, Rs = M.B.Reg;
    bool Live = LiveOut(K, Rs);
    // `OP Rs, Rp; MOV Rp, Rs` is `OP Rp, Rs` for a commutative OP.
    if (!Live && K > 0) {
      MInst &P = Code[K - 1];
      if (P.Kind == MKind::DataOp && IsCommutative(P.Op) && IsPlainRegister(P.A) && IsPlainRegister(P.B) &&
          P.A.Reg == Rs && P.B.Reg == Rp) {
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
      std::vector<MOperand *> Tail;
      if (Live && !FromRp && !TailReadsCopy(Code, K, Tail)) return false;
      I.A.Reg = Rp;
      for (size_t X = J + 1; X < K; ++X) {
        MInst &Y = Code[X];
        if (HasA(Y) && Y.A.Reg == Rs) Y.A.Reg = Rp;
        if (HasB(Y) && Y.B.Reg == Rs) Y.B.Reg = Rp;
      }
      for (MOperand *O : Tail) O->Reg = Rp;
      if (Live && FromRp) {
        std::swap(Code[K].A.Reg, Code[K].B.Reg);
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(J));
      } else {
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
      }
      return true;
    }
    return false;
  }

  // After `MOV Rp, Rs` at K: the operands that read Rs until its value dies within the
  // block, where Rp keeps that value as long (so that they can read Rp instead).
  bool TailReadsCopy(std::vector<MInst> &Code, size_t K, std::vector<MOperand *> &Tail) {
    unsigned Rp = Code[K].A.Reg, Rs = Code[K].B.Reg;
    for (size_t X = K + 1; X < Code.size(); ++X) {
      MInst &I = Code[X];
      if (EndsBlock(I) || I.Kind == MKind::Comment) return false;
      if (HasA(I) && I.A.Reg == Rs && (I.A.Indirect || I.Kind == MKind::Cmp || I.Kind == MKind::Cmpi))
        Tail.push_back(&I.A);
      else if (HasA(I) && I.A.Reg == Rs && !WritesAOnly(I))
        return false;  // Rs read and written in one
      if (HasB(I) && I.B.Reg == Rs) Tail.push_back(&I.B);
      if (Writes(I, Rs) || !LiveOut(X, Rs)) return true;
      if (Writes(I, Rp)) return false;
    }
    return false;
  }

  // `MOV Rp, Rs` where Rs dies, its last write `OP Rs, Rx` commutative with Rx dying
  // there: where the chain that computes Rx can compute into Rp, the operation turns
  // round (`OP Rx, Rs`, the reads of its result reading Rx) and that chain does.
  bool RenameThroughOtherOperand(std::vector<MInst> &Code, size_t K) {
    unsigned Rs = Code[K].B.Reg;
    if (LiveOut(K, Rs)) return false;
    size_t X = K;
    while (X-- > 0 && !Writes(Code[X], Rs))
      if (EndsBlock(Code[X]) || Code[X].Kind == MKind::Comment) return false;
    if (X >= K) return false;
    MInst &Op = Code[X];
    if (Op.Kind != MKind::DataOp || !IsCommutative(Op.Op) || !IsPlainRegister(Op.A) || !IsPlainRegister(Op.B))
      return false;
    unsigned Rx = Op.B.Reg;
    if (Rx == Rs || LiveOut(X, Rx)) return false;
    for (size_t Y = X + 1; Y < K; ++Y)
      if (Reads(Code[Y], Rs) || Reads(Code[Y], Rx) || Writes(Code[Y], Rx)) return false;
    std::vector<MInst> Saved(Code.begin() + static_cast<std::ptrdiff_t>(X),
                             Code.begin() + static_cast<std::ptrdiff_t>(K + 1));
    std::swap(Op.A.Reg, Op.B.Reg);
    Code[K].B.Reg = Rx;
    if (RenameIntoCopy(Code, K)) {
      Code[X].DebugTag = 0;
      return true;
    }
    std::move(Saved.begin(), Saved.end(), Code.begin() + static_cast<std::ptrdiff_t>(X));
    return false;
  }

  const SlotNumbering NoSlots{};  // registers only
  std::vector<std::vector<MInst>> Blocks;
  std::vector<SuccessorList> Next;
  std::vector<RegisterSet> Gen, Kill, In, Out;
  std::vector<RegisterSet> LiveAfter;  // of the block being scanned
  // Blocks that may still hold a copy to fold, or a dead write.
  std::set<size_t> CopiesLeft, DeadWritesLeft;
};

}  // namespace

void FoldCopies(std::vector<MInst> &Code) {
  if (!NumberValueSlots(Code, 0)) return;
  CopyFolder Folder;
  bool Linked = Folder.Split(Code);
  if (Linked) Folder.Fold();
  Folder.Join(Code);
  if (Linked) TidyMoves(Code);
}

}  // namespace ebccc
