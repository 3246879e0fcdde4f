#include "tools/ebc-cc/NativeCallFrame.h"

#include <algorithm>

#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

bool PointFrameAtArguments(std::vector<MInst> &Code, int64_t OutgoingBytes) {
  if (Code.size() < 2 || !IsFrameAdjust(Code[1])) return false;
  if (std::none_of(Code.begin(), Code.end(), [](const MInst &I) { return I.Kind == MKind::CallEx; })) return false;
  // Copied today: the frame and the return address, up to the saved-frame-pointer slot.
  int64_t Copied = -Code[1].B.Index.Constant + 8;
  if (Copied - OutgoingBytes <= kNativeCopyAllowance) return false;
  // After the frame's set-up and the saves of R4-R6 nothing is in R1 yet.
  size_t At = 2;
  while (At < Code.size() && Code[At].Kind == MKind::Mov && Code[At].A.Indirect && Code[At].A.Reg == kStackPointer &&
         IsPlainRegister(Code[At].B) && IsSaved(Code[At].B.Reg))
    ++At;
  std::vector<MInst> Setup = {
      {.Kind = MKind::Mov, .Op = ebc::Op::MOVqw, .A = Reg(1), .B = RegIdx(kStackPointer, {0, OutgoingBytes})},
      {.Kind = MKind::Call, .Symbol = kSetFramePointer, .KeepsSaved = true},
  };
  Code.insert(Code.begin() + static_cast<std::ptrdiff_t>(At), Setup.begin(), Setup.end());
  return true;
}

}  // namespace ebccc
