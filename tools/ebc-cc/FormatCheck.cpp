/*
 * Walks the users of each listed formatter, reads the format argument where it is a constant
 * string, and throws at the first floating conversion. Other formats are passed over. Calls come
 * in table and use-list order, so the one reported need not be the first in the source.
 */
#include "tools/ebc-cc/FormatCheck.h"

#include <cstring>
#include <string>

#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Instructions.h"
#include "tools/ebc-cc/CodeGen.h"

namespace ebccc {
namespace {

// The functions that take a format, and the argument that holds it.
struct Formatter {
  const char *Name;
  unsigned FormatArgument;
};
const Formatter kFormatters[] = {
    {"printf", 0},  {"vprintf", 0},  {"fprintf", 1},  {"vfprintf", 1},
    {"sprintf", 1}, {"vsprintf", 1}, {"snprintf", 2}, {"vsnprintf", 2},
};

// The first floating conversion of Format, as written ("%-8.3f"), or "".
std::string FloatingConversion(llvm::StringRef Format) {
  for (size_t I = 0; I < Format.size(); ++I) {
    if (Format[I] != '%') continue;
    size_t Start = I++;
    while (I < Format.size() && std::strchr("-+ #0123456789.*hljztL", Format[I]) && Format[I] != 0) ++I;
    if (I == Format.size()) break;
    if (std::strchr("aAeEfFgG", Format[I])) return Format.substr(Start, I - Start + 1).str();
  }
  return "";
}

}  // namespace

void CheckFormats(const llvm::Module &M) {
  for (const Formatter &F : kFormatters) {
    const llvm::Function *Callee = M.getFunction(F.Name);
    if (!Callee) continue;
    for (const llvm::User *U : Callee->users()) {
      const auto *Call = llvm::dyn_cast<llvm::CallBase>(U);
      // The function may be only an argument of the call, and a call may pass too few arguments to
      // hold a format.
      if (!Call || Call->getCalledOperand() != Callee || Call->arg_size() <= F.FormatArgument) continue;
      llvm::StringRef Format;
      if (!llvm::getConstantStringInfo(Call->getArgOperand(F.FormatArgument), Format)) continue;
      std::string Conversion = FloatingConversion(Format);
      if (Conversion.empty()) continue;
      std::string Where = "in function '" + Call->getFunction()->getName().str() + "'";
      if (const llvm::DebugLoc &Loc = Call->getDebugLoc())
        Where = Loc->getFilename().str() + ":" + std::to_string(Loc.getLine()) + ":" + std::to_string(Loc.getCol());
      throw CompileError(Where + ": the floating conversion '" + Conversion + "' of " + F.Name +
                         " is not supported (no floating point)");
    }
  }
}

}  // namespace ebccc
