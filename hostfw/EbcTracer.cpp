#include "hostfw/EbcTracer.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "hostfw/EbcDebugSession.h"

namespace hostfw {

void EbcTracer::Record(const EFI_SYSTEM_CONTEXT_EBC &Before, const EFI_SYSTEM_CONTEXT_EBC &After) {
  if (!Active()) return;
  constexpr uint64_t kSingleStep = 2;
  constexpr size_t kTextColumn = 36;
  const uint64_t *Old = &Before.R0, *New = &After.R0;  // R0 to R7 lie in order
  std::string Changes;
  char Item[48];
  for (unsigned Reg = 0; Reg < 8; Reg++) {
    if (Old[Reg] == New[Reg]) continue;
    std::snprintf(Item, sizeof(Item), " R%u=0x%" PRIX64, Reg, New[Reg]);
    Changes += Item;
  }
  if ((Before.Flags & ~kSingleStep) != (After.Flags & ~kSingleStep)) {
    std::snprintf(Item, sizeof(Item), " Flags=0x%" PRIX64, After.Flags & ~kSingleStep);
    Changes += Item;
  }
  std::string Text = Session.Disassemble(Before.Ip).InstructionText();
  if (!Changes.empty()) Text.resize(std::max<size_t>(Text.size(), kTextColumn), ' ');
  std::fprintf(Out, "%016" PRIX64 "  %-24s %s%s\n", Before.Ip, Session.Name(Before.Ip).c_str(), Text.c_str(),
               Changes.c_str());
  if (++Count == Limit) std::fprintf(Out, "trace: limit of %" PRIu64 " instructions reached\n", Limit);
}

}  // namespace hostfw
