#include "tools/ebc-cc/SlotForwarding.h"

#include <optional>
#include <set>

namespace ebccc {
namespace {

bool IsEightByteMove(const MInst &I) {
  return I.Kind == MKind::Mov && (I.Op == ebc::Op::MOVqw || I.Op == ebc::Op::MOVqd || I.Op == ebc::Op::MOVqq);
}

// The offset of a value slot operand @R0(+0,+offset).
std::optional<int64_t> SlotOffset(const MOperand &O) {
  if (O.Reg != 0 || !O.Indirect) return std::nullopt;
  if (O.Kind == FieldKind::None) return 0;
  if (O.Kind == FieldKind::Index && O.Index.Units == 0) return O.Index.Constant;
  return std::nullopt;
}

bool IsPlainRegister(const MOperand &O) { return !O.Indirect && O.Kind == FieldKind::None && O.Reg != 0; }

// The register an instruction writes, if any (operand 1 direct).
std::optional<unsigned> WrittenRegister(const MInst &I) {
  switch (I.Kind) {
    case MKind::Mov:
    case MKind::Movi:
    case MKind::Movin:
    case MKind::Movrel:
    case MKind::DataOp:
      if (!I.A.Indirect) return I.A.Reg;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

void ForwardSlots(std::vector<MInst> &Code) {
  std::optional<int64_t> Holds[8];
  auto Forget = [&] {
    for (auto &H : Holds) H.reset();
  };
  std::vector<MInst> Out;
  Out.reserve(Code.size());
  for (MInst &I : Code) {
    if (I.Kind == MKind::Label || I.Kind == MKind::Call || I.Kind == MKind::CallEx || I.Kind == MKind::Break) {
      Forget();
      Out.push_back(std::move(I));
      continue;
    }
    if (IsEightByteMove(I)) {
      std::optional<int64_t> From = SlotOffset(I.B), To = SlotOffset(I.A);
      if (From && IsPlainRegister(I.A)) {
        unsigned K = I.A.Reg;
        std::optional<unsigned> Holder;
        for (unsigned J = 1; J < 8; ++J)
          if (Holds[J] == From) Holder = J;
        if (Holder == K) continue;  // already there
        if (Holder) I = MInst{.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(K), .B = Reg(*Holder)};
        Holds[K] = From;
        Out.push_back(std::move(I));
        continue;
      }
      if (To && IsPlainRegister(I.B)) {
        if (Holds[I.B.Reg] == To) continue;  // the slot holds that value already
        for (auto &H : Holds)
          if (H == To) H.reset();
        Holds[I.B.Reg] = To;
        Out.push_back(std::move(I));
        continue;
      }
    }
    // A write through R0 other than a slot store may reach a slot.
    if (I.A.Indirect && I.A.Reg == 0 && I.Kind != MKind::Cmp && I.Kind != MKind::Cmpi) Forget();
    if (std::optional<unsigned> R = WrittenRegister(I)) {
      if (*R == 0)
        Forget();
      else
        Holds[*R].reset();
    }
    Out.push_back(std::move(I));
  }
  Code = std::move(Out);
}

}  // namespace ebccc

namespace ebccc {

void RemoveDeadSlotStores(std::vector<MInst> &Code, int64_t FirstValueSlot) {
  auto IsSlotStore = [](const MInst &I) { return IsEightByteMove(I) && SlotOffset(I.A) && IsPlainRegister(I.B); };
  std::set<int64_t> Read;
  bool Unknown = false;  // an access through R0 whose reach is not one slot
  for (const MInst &I : Code) {
    if (I.Kind == MKind::Label || I.Kind == MKind::Comment) continue;
    for (const MOperand *O : {&I.A, &I.B}) {
      if (!O->Indirect || O->Reg != 0) continue;
      if (O == &I.A && IsSlotStore(I)) continue;
      if (std::optional<int64_t> S = SlotOffset(*O); S && IsEightByteMove(I))
        Read.insert(*S);
      else
        Unknown = true;
    }
  }
  if (Unknown) return;
  std::vector<MInst> Out;
  Out.reserve(Code.size());
  for (MInst &I : Code) {
    if (IsSlotStore(I) && *SlotOffset(I.A) >= FirstValueSlot && !Read.count(*SlotOffset(I.A))) continue;
    Out.push_back(std::move(I));
  }
  Code = std::move(Out);
}

}  // namespace ebccc
