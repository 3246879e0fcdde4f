#include "tools/ebc-as/Dialects.h"

#include <cctype>
#include <string>

namespace ebcasm {
namespace {

// The package's entry-point frame: 16 bytes the VM's call left on the stack, then the two
// parameters, each a natural word.
const char kFasmgPrelude[] =
    "struct EFI_MAIN_PARAMETERS\n"
    "  Reserved rb 16\n"
    "  ImageHandle EFI_HANDLE\n"
    "  SystemTable VOID_PTR\n"
    "ends\n";

// In Syntax order.
const DialectRules kDialects[] = {
    {"ebc", true, false, true, false, false, false, false, false, false, false, ""},
    {"fasmg", false, true, false, true, true, true, true, true, true, true, kFasmgPrelude},
};

}  // namespace

const DialectRules &RulesOf(Syntax S) { return kDialects[static_cast<unsigned>(S)]; }

bool ParseSyntax(std::string_view Name, Syntax &Out) {
  std::string Lower(Name);
  for (char &C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (unsigned I = 0; I < sizeof(kDialects) / sizeof(kDialects[0]); I++) {
    if (Lower == kDialects[I].Name) {
      Out = static_cast<Syntax>(I);
      return true;
    }
  }
  return false;
}

}  // namespace ebcasm
