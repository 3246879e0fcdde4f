#include "tools/ebc-cc/LoopConstants.h"

#include <map>
#include <string>

#include "tools/ebc-cc/Liveness.h"
#include "tools/ebc-cc/MachineQueries.h"

namespace ebccc {

void HoistLoopConstants(std::vector<MInst> &Code) {
  if (!NumberValueSlots(Code, 0)) return;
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

}  // namespace ebccc
