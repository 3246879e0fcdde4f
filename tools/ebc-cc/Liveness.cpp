/*
 * Solves backward liveness over one function's machine instructions. NumberValueSlots decides
 * whether the frame is simple enough to track and gives its slots location numbers after the
 * registers, so that both share one bit set. Compute links each instruction to its successors,
 * takes the locations each one defines and uses from EffectOf, and solves per block before filling
 * in the bits per instruction. The numbering passed to Compute fixes the width of those bit rows,
 * so later queries must use locations from that same numbering.
 */
#include "tools/ebc-cc/Liveness.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {
namespace {

// Beyond this many slots a function keeps its frame as it is (the allocator's
// interference matrix grows with the square).
constexpr size_t kMaxSlots = 2048;

using Bits = std::vector<uint64_t>;

// Location 70, for example, is bit 6 of word 1.
void Set(Bits &B, unsigned L) { B[L / 64] |= uint64_t{1} << (L % 64); }

}  // namespace

std::optional<unsigned> SlotNumbering::Location(const MOperand &O) const {
  std::optional<int64_t> S = SlotOffset(O);
  if (!S) return std::nullopt;
  auto It = Ids.find(*S);
  if (It == Ids.end()) return std::nullopt;
  return It->second;
}

// Repeated mentions keep the first number. With offsets 16, 8, 16 added in turn, 16 becomes
// location 8 and 8 becomes location 9.
void SlotNumbering::Add(int64_t Offset) {
  if (Ids.count(Offset)) return;
  Ids[Offset] = kFirstSlot + static_cast<unsigned>(Offsets.size());
  Offsets.push_back(Offset);
}

std::optional<SlotNumbering> NumberValueSlots(const std::vector<MInst> &Code, int64_t FirstValueSlot) {
  SlotNumbering Slots;
  for (size_t K = 0; K < Code.size(); ++K) {
    const MInst &I = Code[K];
    if (I.Kind == MKind::Break) return std::nullopt;
    if (IsFrameAdjust(I)) {
      // R0 may move only right after the function's label or right before a RET. Elsewhere the
      // same offset would name different memory at different instructions.
      bool Prologue = K == 1, Epilogue = K + 1 < Code.size() && Code[K + 1].Kind == MKind::Ret;
      if (!(Prologue || Epilogue) || I.B.Reg != 0 || I.B.Indirect) return std::nullopt;
      continue;
    }
    const MOperand *Ops[2] = {HasA(I) ? &I.A : nullptr, HasB(I) ? &I.B : nullptr};
    for (int N = 0; N < 2; ++N) {
      const MOperand *O = Ops[N];
      if (!O || O->Reg != 0) continue;
      const MOperand *Other = Ops[1 - N];
      std::optional<int64_t> S = SlotOffset(*O);
      // Any other use of R0 could reach a slot through an address or touch only part of it, and
      // one location per offset would no longer describe the frame.
      if (!S || !IsEightByteMove(I) || !Other || !IsPlainRegister(*Other) || *S < 0 || *S % 8) return std::nullopt;
      if (*S < FirstValueSlot) continue;  // outgoing arguments: callees read them
      Slots.Add(*S);
    }
  }
  if (Slots.Offsets.size() > kMaxSlots || Code.size() <= 1) return std::nullopt;
  return Slots;
}

Effect EffectOf(const MInst &I, const SlotNumbering &Slots) {
  Effect E;
  auto Read = [&](const MOperand &O) {
    if (std::optional<unsigned> S = Slots.Location(O))
      E.Uses.push_back(*S);
    else if (O.Reg != 0)
      E.Uses.push_back(O.Reg);
  };
  // R7 counts as read at every RET, whether or not the function returns a value.
  if (I.Kind == MKind::Ret) E.Uses.push_back(kResult);
  if (IsCall(I)) {
    if (I.Kind == MKind::CallEx) E.Uses.push_back(I.A.Reg);
    for (unsigned R = 1; R < 8; ++R)
      if (!I.KeepsSaved || !IsSaved(R)) E.Defs.push_back(R);
    return E;
  }
  if (IsFrameAdjust(I)) return E;
  if (HasA(I)) {
    // A slot in A is purely a definition, since NumberValueSlots admits only whole 8-byte moves.
    // An indirect A reads its register as an address even when the instruction writes through it.
    if (std::optional<unsigned> S = Slots.Location(I.A))
      E.Defs.push_back(*S);
    else if (I.A.Indirect || !WritesAOnly(I))
      Read(I.A);
    if (WritesA(I) && I.A.Reg != 0) E.Defs.push_back(I.A.Reg);
  }
  if (HasB(I)) Read(I.B);
  if (IsEightByteMove(I)) {
    auto Plain = [&](const MOperand &O) -> std::optional<unsigned> {
      if (IsPlainRegister(O)) return O.Reg;
      return Slots.Location(O);
    };
    if (Plain(I.A) && Plain(I.B)) E.CopyOf = Plain(I.B);
  }
  return E;
}

bool Liveness::ComputeSuccessors(const std::vector<MInst> &Code) {
  // The keys are views into Code's symbols, valid only while Code is unchanged.
  std::unordered_map<std::string_view, size_t> Labels;
  for (size_t K = 0; K < Code.size(); ++K)
    if (Code[K].Kind == MKind::Label) Labels.insert_or_assign(Code[K].Symbol, K);
  Next.assign(Code.size(), {});
  for (size_t K = 0; K < Code.size(); ++K) {
    const MInst &I = Code[K];
    if (IsJump(I)) {
      auto It = Labels.find(I.Symbol);
      if (It == Labels.end()) return false;
      Next[K].push_back(It->second);
      // An unconditional jump has its target as sole successor; a conditional one also falls
      // through.
      if (I.Cond == ebc::Cond::Always) continue;
    }
    if (I.Kind == MKind::Ret) continue;
    if (K + 1 < Code.size()) Next[K].push_back(K + 1);
  }
  return true;
}

// Block summaries reach a fixed point first, then one backward sweep per block fills
// in its instructions.
bool Liveness::Compute(const std::vector<MInst> &Code, const SlotNumbering &Slots) {
  if (!ComputeSuccessors(Code)) return false;
  size_t N = Code.size(), W = (Slots.Locations() + 63) / 64;
  Words = W;
  InBits.assign(N * W, 0);
  OutBits.assign(N * W, 0);
  std::vector<Effect> Effects;
  Effects.reserve(N);
  for (const MInst &I : Code) Effects.push_back(EffectOf(I, Slots));
  std::vector<size_t> Start, BlockOf(N);
  for (size_t K = 0; K < N; ++K) {
    const MKind Before = K ? Code[K - 1].Kind : MKind::Label;
    if (K == 0 || Code[K].Kind == MKind::Label || Before == MKind::Jmp || Before == MKind::Jmp8 || Before == MKind::Ret)
      Start.push_back(K);
    BlockOf[K] = Start.size() - 1;
  }
  size_t Blocks = Start.size();
  // The end sentinel lets Start[B + 1] bound the last block too.
  Start.push_back(N);
  std::vector<uint64_t> Gen(Blocks * W, 0), Kill(Blocks * W, 0), In(Blocks * W, 0), Out(Blocks * W, 0);
  for (size_t B = 0; B < Blocks; ++B)
    for (size_t K = Start[B + 1]; K-- > Start[B];) {
      // Walking backward, definitions come off before uses go on, so an instruction that both
      // reads and writes R1 leaves R1 in Gen as well as Kill.
      for (unsigned D : Effects[K].Defs) {
        Gen[B * W + D / 64] &= ~(uint64_t{1} << (D % 64));
        Kill[B * W + D / 64] |= uint64_t{1} << (D % 64);
      }
      for (unsigned U : Effects[K].Uses) Gen[B * W + U / 64] |= uint64_t{1} << (U % 64);
    }
  for (bool Changed = true; Changed;) {
    Changed = false;
    // Blocks go last to first because liveness flows backward. Bits are only ever added to Out, so
    // the loop must end.
    for (size_t B = Blocks; B-- > 0;) {
      // Only a block's last instruction can lead elsewhere, and it leads to block starts, so the
      // successor's In is exactly what is live there.
      for (size_t S : Next[Start[B + 1] - 1])
        for (size_t X = 0; X < W; ++X) Out[B * W + X] |= In[BlockOf[S] * W + X];
      for (size_t X = 0; X < W; ++X) {
        uint64_t Value = Gen[B * W + X] | (Out[B * W + X] & ~Kill[B * W + X]);
        Changed |= Value != In[B * W + X];
        In[B * W + X] = Value;
      }
    }
  }
  Bits Live(W);
  for (size_t B = 0; B < Blocks; ++B) {
    std::copy(Out.begin() + static_cast<std::ptrdiff_t>(B * W), Out.begin() + static_cast<std::ptrdiff_t>((B + 1) * W),
              Live.begin());
    for (size_t K = Start[B + 1]; K-- > Start[B];) {
      // Live is stored as the live-out set before this instruction's effect is applied, and as
      // live-in after it.
      std::copy(Live.begin(), Live.end(), OutBits.begin() + static_cast<std::ptrdiff_t>(K * W));
      for (unsigned D : Effects[K].Defs) Live[D / 64] &= ~(uint64_t{1} << (D % 64));
      for (unsigned U : Effects[K].Uses) Set(Live, U);
      std::copy(Live.begin(), Live.end(), InBits.begin() + static_cast<std::ptrdiff_t>(K * W));
    }
  }
  return true;
}

}  // namespace ebccc
