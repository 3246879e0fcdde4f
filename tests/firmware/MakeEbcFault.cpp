// Writes ebc-fault.efi: EBC code that divides by zero, a fatal VM exception
// (EXCEPT_EBC_DIVIDE_ERROR) that ends the execution before its RET.
#include "tests/firmware/EbcProgramWriter.h"

int main(int argc, char **argv) {
  return firmwaretest::WriteEbcProgram(argc, argv, [](firmwaretest::EbcProgramWriter &W) {
    using namespace ebc;
    W.P.Movi(64, R(1), 7).Movi(64, R(2), 0).DataOp(Op::DIV, true, R(1), R(2)).Movi(64, R(7), 0).Ret();
  });
}
