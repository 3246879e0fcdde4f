// Counting, the real-time tick and tracing, shared by every service entry point.
#include <cstdio>

#include "hostfw/Core.h"

namespace hostfw {

ServiceCall::ServiceCall(Service S, std::initializer_list<uint64_t> Args) : Which(S) {
  Firmware::State &State = Core();
  State.Counters[static_cast<size_t>(S)]++;
  // The arguments are formatted only while a trace hook is set.
  if (State.TraceHook) {
    for (uint64_t Arg : Args) {
      char Text[24];
      std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Arg));
      Arguments += Arguments.empty() ? Text : std::string(", ") + Text;
    }
  }
  if (State.CallHook) State.CallHook(S, State.Tpl);
  // Ticks that the signal handler could only count, because it interrupted host code, are caught
  // up here. DeliverTicks returns at once when a tick is already being delivered.
  if (State.PendingTicks != 0) DeliverTicks(State);
}

ServiceCall::~ServiceCall() {
  // Current() may be null by now, so Core() is called only after that test.
  Firmware::State *State = Firmware::Current() ? &Core() : nullptr;
  if (State == nullptr || !State->TraceHook) return;
  std::string Line = std::string(ServiceName(Which)) + "(" + Arguments + ")";
  if (HasResult) Line += " = " + StatusName(Result);
  State->TraceHook(Line);
}

}  // namespace hostfw
