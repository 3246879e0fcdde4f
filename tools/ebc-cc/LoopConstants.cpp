#include "tools/ebc-cc/LoopConstants.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

// Rounds of commuting, hoisting and folding per loop: each round can free a register
// for the next (a constant folded into an immediate leaves its register holding one).
constexpr int kRounds = 4;

std::map<std::string, size_t> LabelsOf(const std::vector<MInst> &Code) {
  std::map<std::string, size_t> Labels;
  for (size_t K = 0; K < Code.size(); ++K)
    if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
  return Labels;
}

// The registers live at each label (bit R for Rn), and after the jumps back to it, from
// liveness over the whole function.
// What a loop's rewrites change stays within the loop and the loads before it, so these
// hold at every label outside them while the loops are rewritten (a label that was not
// there, a loop's new entry, counts as reading everything).
using LabelLiveness = std::map<std::string, uint8_t, std::less<>>;

// The key of what is live after the jumps back to a label L: AfterLoop + L.
const std::string AfterLoop =
    "\x01"
    "after ";

// Register liveness within a loop [H, J], from what is live at the labels it leaves for:
// what the loop's own rewrites ask, at the cost of the loop alone.
class LoopLiveness {
 public:
  bool Compute(const std::vector<MInst> &Code, size_t From, size_t To, const LabelLiveness &AtLabels) {
    H = From;
    std::vector<MInst> Loop(Code.begin() + static_cast<std::ptrdiff_t>(From),
                            Code.begin() + static_cast<std::ptrdiff_t>(To + 1));
    std::set<std::string_view> Inside;
    for (const MInst &I : Loop)
      if (I.Kind == MKind::Label) Inside.insert(I.Symbol);
    // Each way out reads what is live where it goes: the code after the loop first.
    std::vector<std::pair<std::string, uint8_t>> Exits;
    auto LiveAt = [&](const std::string &Label) {
      auto It = AtLabels.find(Label);
      return It == AtLabels.end() ? uint8_t{0xFE} : It->second;
    };
    Exits.push_back(
        {"\x01"
         "next",
         LiveAt(AfterLoop + Code[From].Symbol)});
    for (const MInst &I : Loop)
      if (IsJump(I) && !Inside.count(I.Symbol)) Exits.push_back({I.Symbol, LiveAt(I.Symbol)});
    for (auto &[Label, Live] : Exits) {
      Loop.push_back({.Kind = MKind::Label, .Symbol = Label});
      for (unsigned R = 1; R < 8; ++R)
        if (Live & (1u << R)) Loop.push_back({.Kind = MKind::Cmp, .Op = ebc::Op::CMPeq, .A = Reg(R), .B = Reg(R)});
      Loop.push_back({.Kind = MKind::Jmp, .Symbol = Label});
    }
    return Live.Compute(Loop, SlotNumbering{});
  }
  bool LiveOut(size_t X, unsigned R) const { return Live.LiveOut(X - H, R); }
  bool LiveIn(size_t X, unsigned R) const { return Live.LiveIn(X - H, R); }

 private:
  size_t H = 0;
  Liveness Live;
};

// Whether [H, J] is entered only at its first label and calls nothing.
// Each jump and the index of its label (SIZE_MAX where Code has none).
std::vector<std::pair<size_t, size_t>> JumpsOf(const std::vector<MInst> &Code,
                                               const std::map<std::string, size_t> &Labels) {
  std::vector<std::pair<size_t, size_t>> Jumps;
  for (size_t X = 0; X < Code.size(); ++X)
    if (IsJump(Code[X])) {
      auto T = Labels.find(Code[X].Symbol);
      Jumps.push_back({X, T == Labels.end() ? SIZE_MAX : T->second});
    }
  return Jumps;
}

bool IsClosed(const std::vector<MInst> &Code, const std::vector<std::pair<size_t, size_t>> &Jumps, size_t H, size_t J) {
  for (size_t X = H; X <= J; ++X)
    if (IsCall(Code[X]) || Code[X].Kind == MKind::Break) return false;
  for (auto [X, T] : Jumps)
    if ((X < H || X > J) && (T == SIZE_MAX || (T > H && T <= J))) return false;
  return true;
}

// A register loaded with a constant that stays valid wherever the code runs: a 64-bit
// MOVI or the address of a label.
bool IsConstantLoad(const MInst &I) {
  return !I.A.Indirect && ((I.Kind == MKind::Movi && I.MoveBits == 64) || I.Kind == MKind::Movrel);
}
bool SameConstant(const MInst &A, const MInst &B) { return A.Kind == B.Kind && A.Imm == B.Imm && A.Symbol == B.Symbol; }

// The instruction that last wrote R before Code[X] in its straight-line code, if any.
const MInst *LastWriteBefore(const std::vector<MInst> &Code, size_t X, unsigned R) {
  for (size_t Y = X; Y-- > 0;) {
    if (Writes(Code[Y], R)) return &Code[Y];
    if (EndsBlock(Code[Y])) return nullptr;
  }
  return nullptr;
}

// Whether every write of R in [H, J] loads the constant of Load or is a commutative
// operation between registers into R.
bool WritesConstantOrCommutes(const std::vector<MInst> &Code, size_t H, size_t J, unsigned R, const MInst &Load) {
  for (size_t X = H; X <= J; ++X) {
    const MInst &I = Code[X];
    if (!Writes(I, R)) continue;
    bool Commutes = I.Kind == MKind::DataOp && IsCommutative(I.Op) && IsPlainRegister(I.A) && IsPlainRegister(I.B);
    if (!Commutes && !(IsConstantLoad(I) && SameConstant(I, Load))) return false;
  }
  return true;
}

// `OP Ra, Rb` (commutative) in loop [H, J] where Ra holds a constant and Rb dies there
// becomes `OP Rb, Ra`, the reads of the result reading Rb, so that Ra keeps its
// constant: where Ra's other writes load that constant or can turn round too. Returns
// the last instruction it changed, where the scan goes on.
std::optional<size_t> CommuteOffConstant(std::vector<MInst> &Code, size_t H, size_t J, size_t X,
                                         const LoopLiveness &Live) {
  MInst &I = Code[X];
  if (I.Kind != MKind::DataOp || !IsCommutative(I.Op) || !IsPlainRegister(I.A) || !IsPlainRegister(I.B))
    return std::nullopt;
  unsigned Ra = I.A.Reg, Rb = I.B.Reg;
  const MInst *Def = LastWriteBefore(Code, X, Ra);
  if (Ra == Rb || Live.LiveOut(X, Rb) || !Def || !IsConstantLoad(*Def) ||
      !WritesConstantOrCommutes(Code, H, J, Ra, *Def))
    return std::nullopt;
  // The reads of Ra's new value up to where it dies or is written again; Rb must hold
  // that value as long as they last.
  std::vector<MOperand *> Renamed;
  size_t Last = X;
  for (size_t Y = X + 1; Y < Code.size() && Live.LiveOut(Y - 1, Ra); ++Y) {
    MInst &U = Code[Y];
    Last = Y;
    if (U.Kind == MKind::Label || IsJump(U) || U.Kind == MKind::Ret || IsCall(U)) return std::nullopt;
    if (HasA(U) && U.A.Reg == Ra) {
      if (WritesA(U) && !WritesAOnly(U)) return std::nullopt;  // reads and writes Ra: cannot move
      if (!WritesAOnly(U)) Renamed.push_back(&U.A);
    }
    if (HasB(U) && U.B.Reg == Ra) Renamed.push_back(&U.B);
    if (Writes(U, Ra)) break;
    if (Writes(U, Rb) && Live.LiveOut(Y, Ra)) return std::nullopt;
  }
  std::swap(I.A.Reg, I.B.Reg);
  I.DebugTag = 0;
  for (MOperand *O : Renamed) O->Reg = Rb;
  return Last;
}

// A MOVI whose register the next instruction reads as its plain second operand and
// nothing reads after: the operand becomes a register known to hold K plus the
// difference. Masks stay for the narrow moves that use folding makes of them.
// Returns whether the MOVI is to go (the caller drops it).
bool FoldIntoImmediate(std::vector<MInst> &Code, size_t X, const LoopLiveness &Live,
                       const std::map<unsigned, int64_t> &Known) {
  const MInst &M = Code[X];
  if (M.Kind != MKind::Movi || M.MoveBits != 64 || M.A.Indirect || X + 1 >= Code.size()) return false;
  MInst &U = Code[X + 1];
  unsigned Rt = M.A.Reg;
  if (U.Kind != MKind::DataOp || !IsPlainRegister(U.B) || U.B.Reg != Rt || U.A.Reg == Rt || Live.LiveOut(X + 1, Rt))
    return false;
  if (U.Op == ebc::Op::AND && IsNarrowMask(M.Imm)) return false;
  for (auto [Rk, K] : Known) {
    if (Rk == Rt || M.Imm - K < -32768 || M.Imm - K > 32767) continue;
    U.B = RegImm(Rk, M.Imm - K);
    U.DebugTag = 0;
    return true;
  }
  return false;
}

// Whether some register's every write in [H, J] loads one constant or is a commutative
// operation that may turn round, one of them a load: what the rounds below can use.
bool HasInvariantCandidate(const std::vector<MInst> &Code, size_t H, size_t J) {
  for (unsigned R = 1; R < 8; ++R) {
    const MInst *First = nullptr;
    for (size_t X = H; X <= J && !First; ++X)
      if (Writes(Code[X], R) && IsConstantLoad(Code[X])) First = &Code[X];
    if (First && WritesConstantOrCommutes(Code, H, J, R, *First)) return true;
  }
  return false;
}

// The registers of [H, J] whose every write there loads one constant and whose value on
// entry nothing reads: their loads go to Loads, each register then holding its constant
// throughout. Returns how many instructions went.
size_t TakeInvariantLoads(std::vector<MInst> &Code, size_t H, size_t J, const LoopLiveness &Live,
                          std::vector<MInst> &Loads) {
  std::vector<bool> Gone(Code.size(), false);
  size_t Removed = 0;
  for (unsigned R = 1; R < 8; ++R) {
    if (Live.LiveIn(H, R)) continue;
    const MInst *First = nullptr;
    bool Invariant = true;
    for (size_t X = H; X <= J && Invariant; ++X) {
      if (!Writes(Code[X], R)) continue;
      Invariant = IsConstantLoad(Code[X]) && (!First || SameConstant(*First, Code[X]));
      if (!First) First = &Code[X];
    }
    if (!First || !Invariant) continue;
    MInst Load = *First;
    Load.DebugTag = 0;
    Load.SourceFile = Load.SourceLine = 0;
    Loads.push_back(Load);
    for (size_t X = H; X <= J; ++X)
      if (Writes(Code[X], R)) {
        Gone[X] = true;
        ++Removed;
      }
  }
  if (!Removed) return 0;
  size_t X = 0;
  std::erase_if(Code, [&](const MInst &) { return Gone[X++]; });
  return Removed;
}

// Loads before [H, J]: jumps from outside the loop to its first label enter before them.
void InsertBeforeLoop(std::vector<MInst> &Code, size_t H, size_t J, std::vector<MInst> Loads) {
  std::string Entry = Code[H].Symbol + "_pre" + std::to_string(J);
  for (size_t X = 0; X < Code.size(); ++X)
    if ((X < H || X > J) && IsJump(Code[X]) && Code[X].Symbol == Code[H].Symbol) Code[X].Symbol = Entry;
  Loads.insert(Loads.begin(), MInst{.Kind = MKind::Label, .Symbol = Entry});
  Code.insert(Code.begin() + static_cast<std::ptrdiff_t>(H), Loads.begin(), Loads.end());
}

// `MOV R, R(step)` with a constant step, the only write of R in [H, J]: its index there.
std::optional<size_t> OnlyStep(const std::vector<MInst> &Code, size_t H, size_t J, unsigned R) {
  std::optional<size_t> Step;
  for (size_t X = H; X <= J; ++X) {
    const MInst &I = Code[X];
    if (!Writes(I, R)) continue;
    if (Step || !IsEightByteMove(I) || I.B.Indirect || I.B.Reg != R || I.B.Kind != FieldKind::Index)
      return std::nullopt;
    Step = X;
  }
  return Step;
}

// A loop that ends `CMPI64eq Rc, 0; JMPcc` with Rc counted down from one constant on
// every entry, beside a pointer Rp stepped in the same straight-line code: the loop
// compares Rp with its end instead, which Rc holds from before the loop (the returned
// load), and Rc's step goes. Rc must be dead where the loop exits. J is the jump back.
std::optional<MInst> CountByPointer(std::vector<MInst> &Code, size_t H, size_t &J) {
  if (J < H + 2 || Code[J].Cond == ebc::Cond::Always) return std::nullopt;
  const MInst &Test = Code[J - 1];
  if (Test.Kind != MKind::Cmpi || Test.Op != ebc::Op::CMPIeq || !Test.Is64 || Test.Imm != 0 || !IsPlainRegister(Test.A))
    return std::nullopt;
  unsigned Rc = Test.A.Reg;
  std::optional<size_t> Down = OnlyStep(Code, H, J, Rc);
  if (!Down || Code[*Down].B.Index.Units != 0 || Code[*Down].B.Index.Constant >= 0) return std::nullopt;
  int64_t By = -Code[*Down].B.Index.Constant;
  for (size_t X = H; X <= J; ++X)
    if (X != *Down && X != J - 1 && Reads(Code[X], Rc)) return std::nullopt;
  // The pointer: stepped in the code from the counter's step to the compare.
  size_t From = *Down;
  while (From > H && !EndsBlock(Code[From - 1])) --From;
  std::optional<size_t> Step;
  for (size_t X = From; X < J - 1 && !Step; ++X) {
    const MInst &I = Code[X];
    if (X == *Down || !IsEightByteMove(I) || !IsPlainRegister(I.A) || I.A.Reg == Rc) continue;
    Step = OnlyStep(Code, H, J, I.A.Reg);
  }
  if (!Step) return std::nullopt;
  for (size_t X = std::min(*Step, *Down); X < J - 1; ++X)
    if (EndsBlock(Code[X])) return std::nullopt;
  unsigned Rp = Code[*Step].A.Reg;
  NaturalOffset PerPass = Code[*Step].B.Index;
  // Every entry loads the same count: the entries are the fall-through into the labels
  // before the loop's and the jumps to them from outside.
  size_t First = H;
  while (First > 0 && Code[First - 1].Kind == MKind::Label) --First;
  std::vector<size_t> Entries;
  if (First > 0 && !(IsJump(Code[First - 1]) && Code[First - 1].Cond == ebc::Cond::Always) &&
      Code[First - 1].Kind != MKind::Ret)
    Entries.push_back(First - 1);
  for (size_t X = 0; X < Code.size(); ++X) {
    if ((X >= H && X <= J) || !IsJump(Code[X])) continue;
    for (size_t L = First; L <= H; ++L)
      if (Code[X].Symbol == Code[L].Symbol) Entries.push_back(X);
  }
  std::optional<int64_t> Count;
  for (size_t E : Entries) {
    const MInst *Load = Writes(Code[E], Rc) ? &Code[E] : LastWriteBefore(Code, E, Rc);
    if (!Load || Load->Kind != MKind::Movi || Load->MoveBits != 64 || Load->A.Indirect ||
        (Count && *Count != Load->Imm))
      return std::nullopt;
    Count = Load->Imm;
  }
  // Up to 2^31 bytes, so that no earlier pass meets the end as the pointer wraps round.
  if (!Count || *Count <= 0 || *Count % By != 0 || *Count / By > (int64_t{1} << 20)) return std::nullopt;
  int64_t Passes = *Count / By;
  NaturalOffset End{PerPass.Units * Passes, PerPass.Constant * Passes};
  if (PerPass == NaturalOffset{} || !IndexFits(End, 32) || std::abs(End.Bytes64()) >= (int64_t{1} << 31))
    return std::nullopt;
  // Rc is dead wherever the loop exits (liveness last: it costs a pass over the function).
  Liveness Live;
  if (!Live.Compute(Code, SlotNumbering{})) return std::nullopt;
  if (J + 1 < Code.size() && Live.LiveIn(J + 1, Rc)) return std::nullopt;
  std::map<std::string, size_t> Labels = LabelsOf(Code);
  for (size_t X = H; X < J; ++X)
    if (IsJump(Code[X])) {
      size_t T = Labels.at(Code[X].Symbol);
      if ((T < H || T > J) && Live.LiveIn(T, Rc)) return std::nullopt;
    }
  Code[J - 1] = MInst{.Kind = MKind::Cmp,
                      .Op = ebc::Op::CMPeq,
                      .A = Reg(Rp),
                      .B = Reg(Rc),
                      .SourceFile = Test.SourceFile,
                      .SourceLine = Test.SourceLine};
  Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(*Down));
  --J;
  return MInst{.Kind = MKind::Mov,
               .Op = IndexFits(End, 16) ? ebc::Op::MOVqw : ebc::Op::MOVqd,
               .A = Reg(Rc),
               .B = RegIdx(Rp, End)};
}

}  // namespace

void HoistLoopConstants(std::vector<MInst> &Code, bool NewRegisters) {
  if (std::any_of(Code.begin(), Code.end(), [](const MInst &I) { return I.Kind == MKind::Break; })) return;
  std::map<std::string, size_t> Labels = LabelsOf(Code);
  std::vector<std::pair<size_t, size_t>> Jumps = JumpsOf(Code, Labels);
  // Code without a jump back has no loop, and the liveness below is the pass's cost.
  if (std::none_of(Jumps.begin(), Jumps.end(), [](const auto &Jump) { return Jump.second <= Jump.first; })) return;
  if (NewRegisters && !NumberValueSlots(Code, 0)) return;
  bool Used[8] = {true};
  for (const MInst &I : Code)
    for (unsigned R : RegistersNamed(I)) Used[R] = true;
  Used[kResult] = true;
  LabelLiveness AtLabels;
  {
    Liveness Live;
    if (!Live.Compute(Code, SlotNumbering{})) return;
    auto Add = [&](const std::string &Key, size_t K) {
      uint8_t &Bits = AtLabels[Key];
      for (unsigned R = 1; R < 8; ++R)
        if (K >= Code.size() || Live.LiveIn(K, R)) Bits |= static_cast<uint8_t>(1u << R);
    };
    for (const auto &[Label, K] : Labels) Add(Label, K);
    for (size_t K = 0; K < Code.size(); ++K)
      if (IsJump(Code[K]) && Labels.count(Code[K].Symbol) && Labels[Code[K].Symbol] < K)
        Add(AfterLoop + Code[K].Symbol, K + 1);
  }
  for (size_t J = 0; J < Code.size(); ++J) {
    const MInst &Back = Code[J];
    if (!IsJump(Back)) continue;
    auto It = Labels.find(Back.Symbol);
    if (It == Labels.end() || It->second > J || It->second == 0) continue;
    size_t H = It->second;
    if (!IsClosed(Code, Jumps, H, J)) continue;
    // Registers that hold one constant throughout the loop, and the constant.
    std::map<unsigned, int64_t> Known;
    std::map<int64_t, unsigned> Held;
    std::vector<MInst> Loads;
    for (size_t X = H; X <= J && NewRegisters; ++X) {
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
        Known[P] = I.Imm;
        Loads.push_back({.Kind = MKind::Movi, .MoveBits = 64, .A = Reg(P), .Imm = I.Imm});
      }
      I = MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(I.A.Reg), .B = Reg(P)};
    }
    // Only loops where a register can hold a constant throughout have rounds.
    bool Loaded = !Known.empty() || HasInvariantCandidate(Code, H, J);
    for (int Round = 0; Round < kRounds && Loaded; ++Round) {
      LoopLiveness Live;
      if (!Live.Compute(Code, H, J, AtLabels)) return;
      // Each commute changes liveness only up to where it stopped, past which the scan
      // goes on.
      bool Commuted = false;
      for (size_t X = H; X <= J; ++X)
        if (std::optional<size_t> End = CommuteOffConstant(Code, H, J, X, Live)) {
          Commuted = true;
          X = *End;
        }
      if (Commuted && !Live.Compute(Code, H, J, AtLabels)) return;
      size_t Before = Loads.size();
      size_t Removed = TakeInvariantLoads(Code, H, J, Live, Loads);
      J -= Removed;
      for (size_t K = Before; K < Loads.size(); ++K)
        if (Loads[K].Kind == MKind::Movi) Known[Loads[K].A.Reg] = Loads[K].Imm;
      if (Removed && !Live.Compute(Code, H, J, AtLabels)) return;
      // A fold changes the liveness of its MOVI's register alone: Live holds for the
      // scan, and the MOVIs go together after it.
      std::vector<bool> Folded(Code.size(), false);
      size_t Erased = 0;
      for (size_t X = H; X < J; ++X)
        if (FoldIntoImmediate(Code, X, Live, Known)) {
          Folded[X] = true;
          ++Erased;
        }
      if (Erased) {
        size_t X = 0;
        std::erase_if(Code, [&](const MInst &) { return Folded[X++]; });
        J -= Erased;
      }
      // Only a folded MOVI can leave its register holding one constant for another round.
      if (!Erased) break;
    }
    if (!NewRegisters)
      if (std::optional<MInst> End = CountByPointer(Code, H, J)) Loads.push_back(*End);
    if (Loads.empty()) continue;
    size_t Inserted = Loads.size() + 1;
    InsertBeforeLoop(Code, H, J, std::move(Loads));
    J += Inserted;
    Labels = LabelsOf(Code);
    Jumps = JumpsOf(Code, Labels);
  }
}

}  // namespace ebccc
