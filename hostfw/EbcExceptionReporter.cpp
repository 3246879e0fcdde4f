#include "hostfw/EbcExceptionReporter.h"

#include <cinttypes>
#include <cstring>

#include "tools/host-support/NamedValues.h"

namespace ebcexceptions {
namespace {

std::FILE *Output = stderr;
EFI_EXCEPTION_TYPE LastType = -1;
EFI_SYSTEM_CONTEXT_EBC LastContext{};
unsigned Repeats = 0;

// Every EBC exception type: one X(Name) a line, the value being the macro of that name.
#define EBC_EXCEPTION_TYPES(X) \
  X(EXCEPT_EBC_UNDEFINED) \
  X(EXCEPT_EBC_DIVIDE_ERROR) \
  X(EXCEPT_EBC_DEBUG) \
  X(EXCEPT_EBC_BREAKPOINT) \
  X(EXCEPT_EBC_OVERFLOW) \
  X(EXCEPT_EBC_INVALID_OPCODE) \
  X(EXCEPT_EBC_STACK_FAULT) \
  X(EXCEPT_EBC_ALIGNMENT_CHECK) \
  X(EXCEPT_EBC_INSTRUCTION_ENCODING) \
  X(EXCEPT_EBC_BAD_BREAK) \
  X(EXCEPT_EBC_SINGLE_STEP)

const hostsupport::NamedValue<EFI_EXCEPTION_TYPE> kExceptionNames[] = {EBC_EXCEPTION_TYPES(HOSTSUPPORT_NAMED_VALUE)};

bool SameRegisters(const EFI_SYSTEM_CONTEXT_EBC &Left, const EFI_SYSTEM_CONTEXT_EBC &Right) {
  EFI_SYSTEM_CONTEXT_EBC A = Left, B = Right;
  A.ControlFlags = B.ControlFlags = 0;
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

VOID EFIAPI Report(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_EBC &Context = *SystemContext.SystemContextEbc;
  std::fprintf(Output, "%s\n", FormatException(Type, Context).c_str());
  Repeats = (Type == LastType && SameRegisters(Context, LastContext)) ? Repeats + 1 : 1;
  LastType = Type;
  LastContext = Context;
  if (Repeats >= kStuckRepeatLimit) {
    // R0 at 0 is below every stack's low limit: the loop raises a fatal stack fault after
    // this instruction and the execution returns to its native caller.
    std::fprintf(Output, "EBC execution makes no progress after %u identical exceptions; ending it\n", Repeats);
    Context.R0 = 0;
    Repeats = 0;
  }
}

}  // namespace

std::string ExceptionName(EFI_EXCEPTION_TYPE Type) {
  if (const char *Name = hostsupport::FindName(kExceptionNames, Type)) return Name;
  return "exception type " + std::to_string(Type);
}

std::string FormatException(EFI_EXCEPTION_TYPE Type, const EFI_SYSTEM_CONTEXT_EBC &Context) {
  char Line[512];
  std::snprintf(Line, sizeof(Line),
                "EBC %s at Ip 0x%" PRIx64 ": R0=0x%" PRIx64 " R1=0x%" PRIx64 " R2=0x%" PRIx64 " R3=0x%" PRIx64
                " R4=0x%" PRIx64 " R5=0x%" PRIx64 " R6=0x%" PRIx64 " R7=0x%" PRIx64 " Flags=0x%" PRIx64,
                ExceptionName(Type).c_str(), Context.Ip, Context.R0, Context.R1, Context.R2, Context.R3, Context.R4,
                Context.R5, Context.R6, Context.R7, Context.Flags);
  return Line;
}

EFI_STATUS InstallReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, std::FILE *Out) {
  Output = Out;
  Repeats = 0;
  LastType = -1;
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type) {
    // Clearing an empty slot is refused; that is fine, the slot is free either way.
    DebugSupport->RegisterExceptionCallback(DebugSupport, 0, nullptr, Type);
    EFI_STATUS Status = DebugSupport->RegisterExceptionCallback(DebugSupport, 0, Report, Type);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

}  // namespace ebcexceptions
