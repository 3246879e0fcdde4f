/*
 * Two passes over a function's instructions that cut traffic between registers and frame slots.
 * The first walks forward, tracking which slot's value each register mirrors, and drops or
 * rewrites moves the registers make needless. That can leave stores with no remaining reader,
 * which the second finds by collecting slot reads across the whole function, regardless of order.
 */
#include "tools/ebc-cc/SlotForwarding.h"

#include <algorithm>
#include <optional>

#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

void ForwardSlots(std::vector<MInst> &Code) {
  std::optional<int64_t> Holds[8];
  auto Forget = [&] {
    for (auto &H : Holds) H.reset();
  };
  // The code is rewritten in place: Kept instructions stay, in order, before K.
  size_t Kept = 0;
  auto Keep = [&](MInst &I) {
    // The first instructions usually stay where they are; the test avoids moving an element onto
    // itself.
    if (&Code[Kept] != &I) Code[Kept] = std::move(I);
    ++Kept;
  };
  for (MInst &I : Code) {
    if (I.Kind == MKind::Label || I.Kind == MKind::Call || I.Kind == MKind::CallEx || I.Kind == MKind::Break) {
      Forget();
      Keep(I);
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
        // Both registers now mirror the slot: with slot 40 in R1, a load into R2 becomes a move
        // from R1, and either can serve the next load.
        Holds[K] = From;
        Keep(I);
        continue;
      }
      if (To && IsPlainRegister(I.B)) {
        if (Holds[I.B.Reg] == To) continue;  // the slot holds that value already
        // Other registers that mirrored this slot hold its old value from here on.
        for (auto &H : Holds)
          if (H == To) H.reset();
        Holds[I.B.Reg] = To;
        Keep(I);
        continue;
      }
    }
    // A write through R0 other than a slot store may reach a slot.
    if (I.A.Indirect && I.A.Reg == 0 && I.Kind != MKind::Cmp && I.Kind != MKind::Cmpi) Forget();
    if (std::optional<unsigned> R = WrittenRegister(I)) {
      // Slot offsets count from R0, so changing it invalidates every fact, not just one
      // register's.
      if (*R == 0)
        Forget();
      else
        Holds[*R].reset();
    }
    Keep(I);
  }
  Code.erase(Code.begin() + static_cast<std::ptrdiff_t>(Kept), Code.end());
}

void RemoveDeadSlotStores(std::vector<MInst> &Code, int64_t FirstValueSlot) {
  auto IsSlotStore = [](const MInst &I) { return IsEightByteMove(I) && SlotOffset(I.A) && IsPlainRegister(I.B); };
  std::vector<int64_t> Read;
  bool Unknown = false;  // an access through R0 whose reach is not one slot
  for (const MInst &I : Code) {
    if (I.Kind == MKind::Label || I.Kind == MKind::Comment) continue;
    for (const MOperand *O : {&I.A, &I.B}) {
      if (!O->Indirect || O->Reg != 0) continue;
      if (O == &I.A && IsSlotStore(I)) continue;
      if (std::optional<int64_t> S = SlotOffset(*O); S && IsEightByteMove(I))
        Read.push_back(*S);
      else
        Unknown = true;
    }
  }
  // One access of unclear reach could read any slot, so every store stays.
  if (Unknown) return;
  std::sort(Read.begin(), Read.end());
  // With FirstValueSlot 32 and only slot 40 read, a store to 48 goes, while those to 40 and 16
  // stay.
  std::erase_if(Code, [&](const MInst &I) {
    return IsSlotStore(I) && *SlotOffset(I.A) >= FirstValueSlot &&
           !std::binary_search(Read.begin(), Read.end(), *SlotOffset(I.A));
  });
}

}  // namespace ebccc
