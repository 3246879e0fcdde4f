#include "tools/ebc-cc/RegisterAllocation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace ebccc {
namespace {

// Locations the analysis tracks: 1-7 are R1-R7, kFirstSlot + k the k-th value slot.
// R0 is the frame base and never a location.
constexpr unsigned kFirstSlot = 8;
constexpr unsigned kResult = 7;
// Beyond this many slots a function keeps its frame as it is (the interference
// matrix grows with the square).
constexpr size_t kMaxSlots = 2048;
constexpr unsigned kMaxFolds = 400;

using Bits = std::vector<uint64_t>;

bool Test(const Bits &B, unsigned L) { return (B[L / 64] >> (L % 64)) & 1; }
void Set(Bits &B, unsigned L) { B[L / 64] |= uint64_t{1} << (L % 64); }

bool IsEightByteMove(const MInst &I) {
  return I.Kind == MKind::Mov && (I.Op == ebc::Op::MOVqw || I.Op == ebc::Op::MOVqd || I.Op == ebc::Op::MOVqq);
}

bool IsPlainRegister(const MOperand &O) { return !O.Indirect && O.Kind == FieldKind::None && O.Reg != 0; }

std::optional<int64_t> SlotOffset(const MOperand &O) {
  if (O.Reg != 0 || !O.Indirect) return std::nullopt;
  if (O.Kind == FieldKind::None) return 0;
  if (O.Kind == FieldKind::Index && O.Index.Units == 0) return O.Index.Constant;
  return std::nullopt;
}

bool IsSaved(unsigned R) { return R >= kFirstSaved && R <= kLastSaved; }

bool IsFrameAdjust(const MInst &I) { return I.Kind == MKind::Mov && !I.A.Indirect && I.A.Reg == 0; }

// The operands an instruction of each kind carries.
bool HasA(const MInst &I) {
  switch (I.Kind) {
    case MKind::Mov:
    case MKind::Movi:
    case MKind::Movin:
    case MKind::Movrel:
    case MKind::DataOp:
    case MKind::Cmp:
    case MKind::Cmpi: return true;
    default: return false;
  }
}
bool HasB(const MInst &I) { return I.Kind == MKind::Mov || I.Kind == MKind::DataOp || I.Kind == MKind::Cmp; }

// Whether operand A is only written (a move into a register).
bool WritesAOnly(const MInst &I) {
  return !I.A.Indirect &&
         (I.Kind == MKind::Mov || I.Kind == MKind::Movi || I.Kind == MKind::Movin || I.Kind == MKind::Movrel);
}
bool WritesA(const MInst &I) { return !I.A.Indirect && (WritesAOnly(I) || I.Kind == MKind::DataOp); }

// The end of straight-line code for the folds, calls included.
bool EndsBlock(const MInst &I) {
  return I.Kind == MKind::Label || I.Kind == MKind::Jmp || I.Kind == MKind::Jmp8 || I.Kind == MKind::Ret ||
         I.Kind == MKind::Call || I.Kind == MKind::CallEx;
}

// A few locations, kept inline: the liveness passes build one per instruction many times.
template <unsigned Capacity>
struct LocationList {
  unsigned Items[Capacity];
  unsigned Count = 0;
  void push_back(unsigned L) { Items[Count++] = L; }
  const unsigned *begin() const { return Items; }
  const unsigned *end() const { return Items + Count; }
};

// The registers an instruction names: its operands' and a CALLEX target's.
std::vector<unsigned> RegistersNamed(const MInst &I) {
  std::vector<unsigned> Named;
  if (HasA(I) || I.Kind == MKind::CallEx) Named.push_back(I.A.Reg);
  if (HasB(I)) Named.push_back(I.B.Reg);
  return Named;
}

struct Effect {
  LocationList<8> Defs;            // at most R1-R7 (a call), or one location
  LocationList<4> Uses;            // two operands, a call's target, a result
  std::optional<unsigned> CopyOf;  // a plain 8-byte copy: the location copied
};

class Allocator {
 public:
  Allocator(std::vector<MInst> &C, int64_t First) : Code(C), FirstValueSlot(First) {}

  void Allocate() {
    if (Eligible()) Promote();
  }

  void FoldCopies() {
    if (!Eligible()) return;
    HoistConstants();
    Fold();
  }

  // Constants a loop without calls loads go into registers the function does not use,
  // loaded once before the loop; the loop copies them, and the folds then read the
  // register in place of the copy. Every way into the loop must pass its first label.
  void HoistConstants() {
    bool Used[8] = {true};
    for (const MInst &I : Code)
      for (unsigned R : RegistersNamed(I)) Used[R] = true;
    Used[kResult] = true;
    std::map<std::string, size_t> Labels;
    for (size_t K = 0; K < Code.size(); ++K)
      if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
    for (size_t J = 0; J < Code.size(); ++J) {
      const MInst &Back = Code[J];
      if (Back.Kind != MKind::Jmp && Back.Kind != MKind::Jmp8) continue;
      auto It = Labels.find(Back.Symbol);
      if (It == Labels.end() || It->second > J || It->second == 0) continue;
      size_t H = It->second;
      bool Closed = true;
      for (size_t X = 0; X < Code.size() && Closed; ++X) {
        const MInst &I = Code[X];
        if (X >= H && X <= J) {
          Closed = I.Kind != MKind::Call && I.Kind != MKind::CallEx;
          continue;
        }
        if (I.Kind != MKind::Jmp && I.Kind != MKind::Jmp8) continue;
        auto T = Labels.find(I.Symbol);
        Closed = T != Labels.end() && (T->second <= H || T->second > J);
      }
      if (!Closed) continue;
      std::map<int64_t, unsigned> Held;
      std::vector<MInst> Loads;
      for (size_t X = H; X <= J; ++X) {
        MInst &I = Code[X];
        if (I.Kind != MKind::Movi || I.A.Indirect || I.MoveBits != 64) continue;
        unsigned &P = Held[I.Imm];
        if (!P) {
          for (unsigned R = 1; R < 8 && !P; ++R)
            if (!Used[R]) P = R;
          if (!P) {
            Held.erase(I.Imm);
            break;
          }
          Used[P] = true;
          Loads.push_back({.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(P), .Imm = I.Imm});
        }
        I = MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(I.A.Reg), .B = Reg(P)};
      }
      if (Loads.empty()) continue;
      // Jumps from outside the loop to its first label now enter before the loads.
      std::string Entry = Code[H].Symbol + "_pre" + std::to_string(J);
      for (size_t X = 0; X < Code.size(); ++X)
        if ((X < H || X > J) && (Code[X].Kind == MKind::Jmp || Code[X].Kind == MKind::Jmp8) &&
            Code[X].Symbol == Code[H].Symbol)
          Code[X].Symbol = Entry;
      Loads.insert(Loads.begin(), MInst{.Kind = MKind::Label, .Symbol = Entry});
      Code.insert(Code.begin() + static_cast<std::ptrdiff_t>(H), Loads.begin(), Loads.end());
      J += Loads.size();
      Labels.clear();
      for (size_t K = 0; K < Code.size(); ++K)
        if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
    }
  }

  // The frame once allocation is over: the value slots still used, packed in the order
  // of their offsets above the outgoing argument slots the calls write, and no frame at
  // all when nothing is left. Only where every frame access is a plain slot move (no
  // address of the frame is taken). Returns the new size.
  int64_t CompactFrame(int64_t FirstValue, int64_t FrameSize) {
    std::map<int64_t, int64_t> Moved;
    int64_t Outgoing = 0;  // the end of the outgoing argument slots written
    for (const MInst &I : Code) {
      if (I.Kind == MKind::Break) return FrameSize;
      if (IsFrameAdjust(I)) continue;
      for (const MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
        if (!O || O->Reg != 0) continue;
        std::optional<int64_t> S = SlotOffset(*O);
        if (!S || !IsEightByteMove(I) || *S < 0 || *S % 8) return FrameSize;
        if (*S < FirstValue) Outgoing = std::max(Outgoing, *S + 8);
        if (*S >= FirstValue && *S < FrameSize) Moved[*S] = 0;
      }
    }
    int64_t Next = Outgoing;
    for (auto &[From, To] : Moved) {
      To = Next;
      Next += 8;
    }
    int64_t Size = Next;
    std::vector<MInst> Out;
    Out.reserve(Code.size());
    for (MInst &I : Code) {
      if (IsFrameAdjust(I)) {
        if (Size == 0) continue;
        I.B.Index.Constant = I.B.Index.Constant < 0 ? -Size : Size;
      } else {
        for (MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
          if (!O || O->Reg != 0) continue;
          int64_t S = *SlotOffset(*O);
          int64_t To = S >= FrameSize ? S - FrameSize + Size : S >= FirstValue ? Moved.at(S) : S;
          *O = Mem(0, {0, To});
        }
      }
      Out.push_back(std::move(I));
    }
    Code = std::move(Out);
    Tidy();
    return Size;
  }

  // Saved registers the final code writes: where one never holds a value across a
  // call and a scratch register (R1-R3) is left unused, it is renamed to that one; the
  // rest are stored at the top of a grown frame after the prologue and reloaded before
  // each return. Returns false where a moved incoming-argument reference no longer fits
  // its encoding.
  bool KeepSaved(int64_t FrameSize) {
    SlotIds.clear();
    SlotOffsets.clear();
    bool Named[8] = {};
    for (const MInst &I : Code)
      for (unsigned R : RegistersNamed(I)) Named[R] = true;
    bool Breaks = std::any_of(Code.begin(), Code.end(), [](const MInst &I) { return I.Kind == MKind::Break; });
    if (!Breaks && ComputeLiveness())
      for (unsigned S = kFirstSaved; S <= kLastSaved; ++S) {
        bool Crosses = false;
        for (size_t K = 0; K < Code.size(); ++K)
          Crosses |= (Code[K].Kind == MKind::Call || Code[K].Kind == MKind::CallEx) && LiveOutHas(K, S);
        if (Crosses || !Named[S]) continue;
        unsigned Free = 0;
        for (unsigned R = 1; R < kFirstSaved && !Free; ++R)
          if (!Named[R]) Free = R;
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
        I.B.Index.Constant = K == 1 ? -Grown : Grown;
        continue;
      }
      for (MOperand *O : {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr}) {
        if (!O || O->Reg != 0 || O->Kind != FieldKind::Index || O->Index.Units != 0 || O->Index.Constant < FrameSize)
          continue;
        O->Index.Constant += Grown - FrameSize;
        Fits &= IsEightByteMove(I) || IndexFits(O->Index, 16);
      }
    }
    auto Slot = [&](size_t K) { return Mem(0, {0, FrameSize + 8 * static_cast<int64_t>(K)}); };
    std::vector<MInst> Out;
    Out.reserve(Code.size() + 4 * Saved.size());
    for (size_t K = 0; K < Code.size(); ++K) {
      bool Epilogue = IsFrameAdjust(Code[K]) && K + 1 < Code.size() && Code[K + 1].Kind == MKind::Ret;
      if (Epilogue)
        for (size_t X = 0; X < Saved.size(); ++X)
          Out.push_back({.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(Saved[X]), .B = Slot(X)});
      Out.push_back(Code[K]);
      if (K == 1 && IsFrameAdjust(Code[K]))
        for (size_t X = 0; X < Saved.size(); ++X)
          Out.push_back({.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Slot(X), .B = Reg(Saved[X])});
    }
    Code = std::move(Out);
    Tidy();
    return Fits;
  }

 private:
  std::vector<MInst> &Code;
  int64_t FirstValueSlot;
  std::map<int64_t, unsigned> SlotIds;
  std::vector<int64_t> SlotOffsets;
  std::vector<std::vector<size_t>> Successors;
  // Per instruction, LiveWords words each.
  std::vector<uint64_t> LiveInBits, LiveOutBits;
  size_t LiveWords = 1;

  unsigned Locations() const { return kFirstSlot + static_cast<unsigned>(SlotOffsets.size()); }
  size_t Words() const { return (Locations() + 63) / 64; }

  std::optional<unsigned> SlotLocation(const MOperand &O) const {
    std::optional<int64_t> S = SlotOffset(O);
    if (!S) return std::nullopt;
    auto It = SlotIds.find(*S);
    if (It == SlotIds.end()) return std::nullopt;
    return It->second;
  }

  // Only plain slot moves and the frame's own adjustments may use R0; everything the
  // function does is then visible in its registers and slots.
  bool Eligible() {
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &I = Code[K];
      if (I.Kind == MKind::Break) return false;
      if (IsFrameAdjust(I)) {
        bool Prologue = K == 1, Epilogue = K + 1 < Code.size() && Code[K + 1].Kind == MKind::Ret;
        if (!(Prologue || Epilogue) || I.B.Reg != 0 || I.B.Indirect) return false;
        continue;
      }
      const MOperand *Ops[2] = {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr};
      for (int N = 0; N < 2; ++N) {
        const MOperand *O = Ops[N];
        if (!O || O->Reg != 0) continue;
        const MOperand *Other = Ops[1 - N];
        std::optional<int64_t> S = SlotOffset(*O);
        if (!S || !IsEightByteMove(I) || !Other || !IsPlainRegister(*Other) || *S < 0 || *S % 8) return false;
        if (*S < FirstValueSlot) continue;  // outgoing arguments: callees read them
        if (!SlotIds.count(*S)) {
          SlotIds[*S] = kFirstSlot + static_cast<unsigned>(SlotOffsets.size());
          SlotOffsets.push_back(*S);
        }
      }
    }
    return SlotOffsets.size() <= kMaxSlots && Code.size() > 1;
  }

  Effect EffectOf(const MInst &I) const {
    Effect E;
    auto Read = [&](const MOperand &O) {
      if (std::optional<unsigned> S = SlotLocation(O))
        E.Uses.push_back(*S);
      else if (O.Reg != 0)
        E.Uses.push_back(O.Reg);
    };
    if (I.Kind == MKind::Ret) E.Uses.push_back(kResult);
    if (I.Kind == MKind::Call || I.Kind == MKind::CallEx) {
      if (I.Kind == MKind::CallEx) E.Uses.push_back(I.A.Reg);
      for (unsigned R = 1; R < 8; ++R)
        if (!I.KeepsSaved || !IsSaved(R)) E.Defs.push_back(R);
      return E;
    }
    if (IsFrameAdjust(I)) return E;
    if (HasA(I)) {
      if (std::optional<unsigned> S = SlotLocation(I.A))
        E.Defs.push_back(*S);
      else if (I.A.Indirect || !WritesAOnly(I))
        Read(I.A);
      if (WritesA(I) && I.A.Reg != 0) E.Defs.push_back(I.A.Reg);
    }
    if (HasB(I)) Read(I.B);
    if (IsEightByteMove(I)) {
      auto Plain = [&](const MOperand &O) -> std::optional<unsigned> {
        if (IsPlainRegister(O)) return O.Reg;
        return SlotLocation(O);
      };
      if (Plain(I.A) && Plain(I.B)) E.CopyOf = Plain(I.B);
    }
    return E;
  }

  bool ComputeSuccessors() {
    std::map<std::string, size_t> Labels;
    for (size_t K = 0; K < Code.size(); ++K)
      if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
    Successors.assign(Code.size(), {});
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &I = Code[K];
      if (I.Kind == MKind::Jmp || I.Kind == MKind::Jmp8) {
        auto It = Labels.find(I.Symbol);
        if (It == Labels.end()) return false;
        Successors[K].push_back(It->second);
        if (I.Cond == ebc::Cond::Always) continue;
      }
      if (I.Kind == MKind::Ret) continue;
      if (K + 1 < Code.size()) Successors[K].push_back(K + 1);
    }
    return true;
  }

  // Liveness before and after each instruction: block summaries reach a fixed point
  // first, then one backward sweep per block fills in its instructions.
  bool ComputeLiveness() {
    if (!ComputeSuccessors()) return false;
    size_t N = Code.size(), W = Words();
    LiveWords = W;
    LiveInBits.assign(N * W, 0);
    LiveOutBits.assign(N * W, 0);
    std::vector<Effect> Effects;
    Effects.reserve(N);
    for (const MInst &I : Code) Effects.push_back(EffectOf(I));
    std::vector<size_t> Start, BlockOf(N);
    for (size_t K = 0; K < N; ++K) {
      const MKind Before = K ? Code[K - 1].Kind : MKind::Label;
      if (K == 0 || Code[K].Kind == MKind::Label || Before == MKind::Jmp || Before == MKind::Jmp8 ||
          Before == MKind::Ret)
        Start.push_back(K);
      BlockOf[K] = Start.size() - 1;
    }
    size_t Blocks = Start.size();
    Start.push_back(N);
    std::vector<uint64_t> Gen(Blocks * W, 0), Kill(Blocks * W, 0), In(Blocks * W, 0), Out(Blocks * W, 0);
    for (size_t B = 0; B < Blocks; ++B)
      for (size_t K = Start[B + 1]; K-- > Start[B];) {
        for (unsigned D : Effects[K].Defs) {
          Gen[B * W + D / 64] &= ~(uint64_t{1} << (D % 64));
          Kill[B * W + D / 64] |= uint64_t{1} << (D % 64);
        }
        for (unsigned U : Effects[K].Uses) Gen[B * W + U / 64] |= uint64_t{1} << (U % 64);
      }
    for (bool Changed = true; Changed;) {
      Changed = false;
      for (size_t B = Blocks; B-- > 0;) {
        for (size_t S : Successors[Start[B + 1] - 1])
          for (size_t X = 0; X < W; ++X) Out[B * W + X] |= In[BlockOf[S] * W + X];
        for (size_t X = 0; X < W; ++X) {
          uint64_t Next = Gen[B * W + X] | (Out[B * W + X] & ~Kill[B * W + X]);
          Changed |= Next != In[B * W + X];
          In[B * W + X] = Next;
        }
      }
    }
    Bits Live(W);
    for (size_t B = 0; B < Blocks; ++B) {
      std::copy(Out.begin() + static_cast<std::ptrdiff_t>(B * W),
                Out.begin() + static_cast<std::ptrdiff_t>((B + 1) * W), Live.begin());
      for (size_t K = Start[B + 1]; K-- > Start[B];) {
        std::copy(Live.begin(), Live.end(), LiveOutBits.begin() + static_cast<std::ptrdiff_t>(K * W));
        for (unsigned D : Effects[K].Defs) Live[D / 64] &= ~(uint64_t{1} << (D % 64));
        for (unsigned U : Effects[K].Uses) Set(Live, U);
        std::copy(Live.begin(), Live.end(), LiveInBits.begin() + static_cast<std::ptrdiff_t>(K * W));
      }
    }
    return true;
  }

  bool LiveOutHas(size_t K, unsigned X) const { return (LiveOutBits[K * LiveWords + X / 64] >> (X % 64)) & 1; }
  bool LiveInHas(size_t K, unsigned X) const { return (LiveInBits[K * LiveWords + X / 64] >> (X % 64)) & 1; }

  // Where loads of promoted slots that are live on entry go: after the prologue.
  size_t EntryPoint() const { return Code.size() > 1 && IsFrameAdjust(Code[1]) ? 2 : 1; }

  void Promote() {
    if (!ComputeLiveness()) return;
    unsigned L = Locations();
    size_t W = Words();
    std::vector<Bits> Interferes(L, Bits(W, 0)), RelatedTo(L, Bits(W, 0));
    auto Conflict = [&](unsigned A, unsigned B) {
      if (A == B) return;
      Set(Interferes[A], B);
      Set(Interferes[B], A);
    };
    // Value numbers within a block: locations with the same number hold the same bits
    // (a copy passes its source's number on). A definition does not interfere with the
    // locations that hold the value it writes.
    // Origin: the first slot that held a value, else the location that made it.
    std::vector<unsigned> Value(L), Origin;
    unsigned Fresh = 0;
    auto NewValue = [&](unsigned Holder) {
      Origin.push_back(Holder);
      return Fresh++;
    };
    for (unsigned X = 0; X < L; ++X) Value[X] = NewValue(X);
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &I = Code[K];
      if (I.Kind == MKind::Label) {
        for (unsigned X = 0; X < L; ++X) Value[X] = NewValue(X);
        continue;
      }
      Effect E = EffectOf(I);
      for (unsigned D : E.Defs) {
        unsigned V = E.CopyOf ? Value[*E.CopyOf] : NewValue(D);
        for (unsigned X = 0; X < L; ++X)
          if (LiveOutHas(K, X) && Value[X] != V) Conflict(D, X);
        for (unsigned From : {E.CopyOf.value_or(D), Origin[V]})
          if (From != D) {
            Set(RelatedTo[D], From);
            Set(RelatedTo[From], D);
          }
        if (Origin[V] < kFirstSlot) Origin[V] = D;
        Value[D] = V;
      }
    }
    // Values live on entry (incoming arguments) are all distinct.
    size_t Entry = EntryPoint();
    std::vector<unsigned> LiveAtEntry;
    if (Entry < Code.size())
      for (unsigned X = 1; X < L; ++X)
        if (LiveInHas(Entry, X)) LiveAtEntry.push_back(X);
    for (unsigned A : LiveAtEntry)
      for (unsigned B : LiveAtEntry) Conflict(A, B);

    // Heavier slots first: each access counts 8 times per enclosing loop.
    std::vector<unsigned> Depth(Code.size() + 1, 0);
    for (size_t K = 0; K < Code.size(); ++K)
      for (size_t S : Successors[K])
        if (S <= K && (Code[K].Kind == MKind::Jmp || Code[K].Kind == MKind::Jmp8))
          for (size_t X = S; X <= K; ++X) ++Depth[X];
    std::vector<uint64_t> Weight(L, 0);
    for (size_t K = 0; K < Code.size(); ++K) {
      Effect E = EffectOf(Code[K]);
      uint64_t Wk = uint64_t{1} << (3 * std::min(Depth[K], 4u));
      for (unsigned X : E.Defs) Weight[X] += Wk;
      for (unsigned X : E.Uses) Weight[X] += Wk;
    }
    // Slots related by copies join one group where their lifetimes allow, the
    // heaviest pairs first; then groups take registers, the heaviest first.
    std::vector<unsigned> Leader(L);
    std::vector<Bits> GroupConflicts = Interferes, GroupMembers(L, Bits(W, 0)), GroupRelated = RelatedTo;
    std::vector<uint64_t> GroupWeight = Weight;
    for (unsigned X = 0; X < L; ++X) {
      Leader[X] = X;
      Set(GroupMembers[X], X);
    }
    auto Find = [&](unsigned X) {
      while (Leader[X] != X) X = Leader[X] = Leader[Leader[X]];
      return X;
    };
    auto Disjoint = [&](const Bits &A, const Bits &B) {
      for (size_t X = 0; X < W; ++X)
        if (A[X] & B[X]) return false;
      return true;
    };
    std::vector<std::pair<unsigned, unsigned>> Pairs;
    for (unsigned S = kFirstSlot; S < L; ++S)
      for (unsigned T = S + 1; T < L; ++T)
        if (Test(RelatedTo[S], T)) Pairs.push_back({S, T});
    std::stable_sort(Pairs.begin(), Pairs.end(), [&](auto A, auto B) {
      return Weight[A.first] + Weight[A.second] > Weight[B.first] + Weight[B.second];
    });
    for (auto [S, T] : Pairs) {
      unsigned A = Find(S), B = Find(T);
      if (A == B || !Disjoint(GroupConflicts[A], GroupMembers[B])) continue;
      Leader[B] = A;
      for (size_t X = 0; X < W; ++X) {
        GroupConflicts[A][X] |= GroupConflicts[B][X];
        GroupMembers[A][X] |= GroupMembers[B][X];
        GroupRelated[A][X] |= GroupRelated[B][X];
      }
      GroupWeight[A] += GroupWeight[B];
    }
    std::vector<unsigned> Order;
    for (unsigned S = kFirstSlot; S < L; ++S)
      if (Find(S) == S) Order.push_back(S);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](unsigned A, unsigned B) { return GroupWeight[A] > GroupWeight[B]; });

    std::vector<Bits> Members(8, Bits(W, 0));
    for (unsigned R = 1; R < 8; ++R) Set(Members[R], R);
    std::vector<unsigned> Assigned(L, 0);
    // How often each register appears: among equal choices the busier one, keeping
    // unused registers for the values no scratch register can take.
    unsigned Mentions[8] = {};
    for (const MInst &I : Code) {
      if (HasA(I)) ++Mentions[I.A.Reg];
      if (HasB(I)) ++Mentions[I.B.Reg];
    }
    // A saved register the function does not touch yet costs a store and a load per
    // call of the function, as much as a lightly used slot: such a slot stays.
    bool Paid[8] = {};
    for (unsigned R = 1; R < 8; ++R) Paid[R] = !IsSaved(R) || Mentions[R] > 0;
    for (unsigned G : Order) {
      unsigned Best = 0;
      std::tuple<int, bool, unsigned> BestScore{-1, false, 0};
      for (unsigned R = 1; R < 8; ++R) {
        if (!Disjoint(GroupConflicts[G], Members[R])) continue;
        if (!Paid[R] && GroupWeight[G] < 3) continue;
        int Related = 0;
        for (size_t X = 0; X < W; ++X) Related += __builtin_popcountll(GroupRelated[G][X] & Members[R][X]);
        std::tuple<int, bool, unsigned> Score{Related, Paid[R], Mentions[R]};
        if (Score > BestScore) {
          Best = R;
          BestScore = Score;
        }
      }
      if (!Best) continue;
      Paid[Best] = true;
      for (unsigned S = kFirstSlot; S < L; ++S)
        if (Test(GroupMembers[G], S)) Assigned[S] = Best;
      for (size_t X = 0; X < W; ++X) Members[Best][X] |= GroupMembers[G][X];
    }

    // The slots of a group left in memory share one: copies among them become stores
    // of the value the slot holds, which slot forwarding drops. Incoming arguments
    // (live on entry) keep theirs, which belong to the caller.
    std::vector<int64_t> Shared(L, -1);
    std::vector<bool> AtEntry(L, false);
    for (unsigned S : LiveAtEntry) AtEntry[S] = true;
    for (unsigned G : Order) {
      if (Assigned[G]) continue;
      int64_t Target = -1;
      for (unsigned S = kFirstSlot; S < L; ++S)
        if (Test(GroupMembers[G], S) && !AtEntry[S]) {
          if (Target < 0) Target = SlotOffsets[S - kFirstSlot];
          Shared[S] = Target;
        }
    }
    auto Rewrite = [&](MOperand &O) {
      std::optional<unsigned> S = SlotLocation(O);
      if (S && Assigned[*S])
        O = Reg(Assigned[*S]);
      else if (S && Shared[*S] >= 0)
        O = Mem(0, {0, Shared[*S]});
    };
    std::vector<MInst> Loads;
    for (unsigned S : LiveAtEntry)
      if (S >= kFirstSlot && Assigned[S])
        Loads.push_back({.Kind = MKind::Mov,
                         .Op = IndexFits({0, SlotOffsets[S - kFirstSlot]}, 16)   ? ebc::Op::MOVqw
                               : IndexFits({0, SlotOffsets[S - kFirstSlot]}, 32) ? ebc::Op::MOVqd
                                                                                 : ebc::Op::MOVqq,
                         .A = Reg(Assigned[S]),
                         .B = Mem(0, {0, SlotOffsets[S - kFirstSlot]})});
    for (MInst &I : Code) {
      if (IsFrameAdjust(I)) continue;
      if (HasA(I)) Rewrite(I.A);
      if (HasB(I)) Rewrite(I.B);
    }
    Code.insert(Code.begin() + static_cast<std::ptrdiff_t>(std::min(Entry, Code.size())), Loads.begin(), Loads.end());
    Tidy();
  }

  // Drops register moves onto themselves; narrows the encoding of moves that lost
  // their indexes.
  void Tidy() {
    std::vector<MInst> Out;
    Out.reserve(Code.size());
    for (MInst &I : Code) {
      if (IsEightByteMove(I) && IsPlainRegister(I.A) && IsPlainRegister(I.B) && I.A.Reg == I.B.Reg) continue;
      if (IsEightByteMove(I)) {
        auto Fits = [&](unsigned W) {
          return (I.A.Kind != FieldKind::Index || IndexFits(I.A.Index, W)) &&
                 (I.B.Kind != FieldKind::Index || IndexFits(I.B.Index, W));
        };
        I.Op = Fits(16) ? ebc::Op::MOVqw : Fits(32) ? ebc::Op::MOVqd : ebc::Op::MOVqq;
      }
      Out.push_back(std::move(I));
    }
    Code = std::move(Out);
  }

  static bool Reads(const MInst &I, unsigned R) {
    if (HasB(I) && I.B.Reg == R) return true;
    if (HasA(I) && I.A.Reg == R && (I.A.Indirect || !WritesAOnly(I))) return true;
    if (I.Kind == MKind::CallEx && I.A.Reg == R) return true;
    return I.Kind == MKind::Ret && R == kResult;
  }
  static bool Writes(const MInst &I, unsigned R) { return HasA(I) && WritesA(I) && I.A.Reg == R; }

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
        Complete = !LiveOutHas(J - 1, Rs);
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
        Complete = !LiveOutHas(J, Rs);
        break;
      }
    }
    if (J == Code.size()) Complete = !LiveOutHas(J - 1, Rs);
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
    bool Live = LiveOutHas(K, Rs);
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
    SlotIds.clear();
    SlotOffsets.clear();
    // Each fold recomputes liveness; the bound keeps very long functions' compile time
    // in check (what is left is correct, only slower).
    for (unsigned Round = 0; Round < kMaxFolds; ++Round) {
      if (!ComputeLiveness()) return;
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
        if (!WritesAOnly(I) || I.A.Reg == 0 || LiveOutHas(K, I.A.Reg)) continue;
        if (I.Kind == MKind::Mov && I.B.Indirect && I.B.Reg != 0) continue;
        Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(K));
        Changed = true;
      }
      if (!Changed) break;
    }
    Tidy();
  }
};

}  // namespace

void AllocateRegisters(std::vector<MInst> &Code, int64_t FirstValueSlot) { Allocator(Code, FirstValueSlot).Allocate(); }

void FoldCopies(std::vector<MInst> &Code) { Allocator(Code, 0).FoldCopies(); }

int64_t CompactFrame(std::vector<MInst> &Code, int64_t FirstValueSlot, int64_t FrameSize) {
  return Allocator(Code, 0).CompactFrame(FirstValueSlot, FrameSize);
}

bool KeepSavedRegisters(std::vector<MInst> &Code, int64_t FrameSize) { return Allocator(Code, 0).KeepSaved(FrameSize); }

}  // namespace ebccc
