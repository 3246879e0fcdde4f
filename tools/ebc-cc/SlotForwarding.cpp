#include "tools/ebc-cc/SlotForwarding.h"

#include <optional>
#include <set>

#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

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
