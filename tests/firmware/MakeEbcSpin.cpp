// Writes ebc-spin.efi, the EBC side of the debug-support check: a loop that counts in R1
// and waits for a debugger to put a value in R2, giving the firmware a millisecond to
// deliver timer events on each round (BootServices->Stall). It returns R2 + 1 once R2 is
// not zero, or 0 after kRounds rounds.
#include "tests/firmware/EbcProgramWriter.h"

namespace {
constexpr int64_t kRounds = 15000;
constexpr int64_t kStallMicroseconds = 1000;
}  // namespace

int main(int argc, char **argv) {
  return firmwaretest::WriteEbcProgram(argc, argv, [](firmwaretest::EbcProgramWriter &W) {
    using namespace ebc;
    Label Loop = W.P.NewLabel(), Seen = W.P.NewLabel();
    W.LoadBootService(OFFSET_OF(EFI_BOOT_SERVICES, Stall));
    W.P.Movi(64, R(1), 0).Movi(64, R(2), 0).Movi(64, R(6), kRounds);
    W.P.Bind(Loop).Movi(64, R(4), 1).DataOp(Op::ADD, true, R(1), R(4));
    W.P.Movi(64, R(5), kStallMicroseconds).Pushn(R(5));
    W.CallNative(3, 1);
    W.P.Cmpi(Op::CMPIeq, true, R(2), 0)
        .Jmp8(Cond::IfClear, Seen)
        .Cmp(Op::CMPulte, true, 1, R(6))
        .Jmp8(Cond::IfSet, Loop)
        .Movi(64, R(7), 0)
        .Ret();
    W.P.Bind(Seen).Mov(Op::MOVqw, R(7), R(2)).DataOp(Op::ADD, true, R(7), R(4)).Ret();
  });
}
