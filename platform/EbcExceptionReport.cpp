#include "platform/EbcExceptionReport.h"

#include "base/BaseLib.h"
#include "platform/ServiceNames.h"

#define EBC_EXCEPTION_NAME(Name) #Name,
static const CHAR8 *const ExceptionNames[] = {EBC_EXCEPTION_TYPES(EBC_EXCEPTION_NAME)};
#undef EBC_EXCEPTION_NAME

static EBC_EXCEPTION_OUTPUT Output;
static UINTN Reported;
static EFI_EXCEPTION_TYPE LastType = -1;
static EFI_SYSTEM_CONTEXT_EBC LastContext;
static UINTN Repeats;

// Text built into a caller's buffer; what does not fit is cut, the NUL always fits.
struct LINE_TEXT {
  CHAR8 *Text;
  UINTN Size;
  UINTN Length;
};

static VOID Append(LINE_TEXT *Line, const CHAR8 *Text) {
  for (; *Text != '\0' && Line->Length + 1 < Line->Size; Text++) {
    Line->Text[Line->Length++] = *Text;
  }
  Line->Text[Line->Length] = '\0';
}

static VOID AppendHex(LINE_TEXT *Line, UINT64 Value) {
  static const CHAR8 Digits[] = "0123456789ABCDEF";
  CHAR8 Text[19];
  UINTN Index = sizeof(Text) - 1;
  Text[Index] = '\0';
  do {
    Text[--Index] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Text[--Index] = 'x';
  Text[--Index] = '0';
  Append(Line, Text + Index);
}

static VOID AppendDecimal(LINE_TEXT *Line, INT64 Value) {
  CHAR8 Text[21];
  UINTN Index = sizeof(Text) - 1;
  // The magnitude as unsigned, so that the most negative value has one too.
  UINT64 Magnitude = Value < 0 ? 0 - (UINT64)Value : (UINT64)Value;
  Text[Index] = '\0';
  do {
    Text[--Index] = (CHAR8)('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    Text[--Index] = '-';
  }
  Append(Line, Text + Index);
}

static VOID AppendName(LINE_TEXT *Line, EFI_EXCEPTION_TYPE Type) {
  if (Type >= 0 && (UINTN)Type < ARRAY_SIZE(ExceptionNames)) {
    Append(Line, ExceptionNames[Type]);
    return;
  }
  Append(Line, "exception type ");
  AppendDecimal(Line, Type);
}

static VOID AppendRegister(LINE_TEXT *Line, const CHAR8 *Label, UINT64 Value) {
  Append(Line, Label);
  AppendHex(Line, Value);
}

VOID FormatEbcExceptionName(CHAR8 *Name, UINTN Size, EFI_EXCEPTION_TYPE Type) {
  LINE_TEXT Line = {Name, Size, 0};
  AppendName(&Line, Type);
}

VOID FormatEbcException(CHAR8 *Text, UINTN Size, EFI_EXCEPTION_TYPE Type, const EFI_SYSTEM_CONTEXT_EBC *Context) {
  LINE_TEXT Line = {Text, Size, 0};
  Append(&Line, "EBC ");
  AppendName(&Line, Type);
  AppendRegister(&Line, " at Ip ", Context->Ip);
  AppendRegister(&Line, ": R0=", Context->R0);
  AppendRegister(&Line, " R1=", Context->R1);
  AppendRegister(&Line, " R2=", Context->R2);
  AppendRegister(&Line, " R3=", Context->R3);
  AppendRegister(&Line, " R4=", Context->R4);
  AppendRegister(&Line, " R5=", Context->R5);
  AppendRegister(&Line, " R6=", Context->R6);
  AppendRegister(&Line, " R7=", Context->R7);
  AppendRegister(&Line, " Flags=", Context->Flags);
}

static VOID EFIAPI ReportException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_EBC *Context = SystemContext.SystemContextEbc;
  CHAR8 Text[EBC_EXCEPTION_LINE_SIZE];
  FormatEbcException(Text, sizeof(Text), Type, Context);
  Output(Text);
  Reported++;
  // ControlFlags are the VM's own (the single-step request among them), not progress.
  EFI_SYSTEM_CONTEXT_EBC Registers = *Context;
  Registers.ControlFlags = LastContext.ControlFlags;
  BOOLEAN Same = Type == LastType && CompareMem(&Registers, &LastContext, sizeof(Registers)) == 0;
  Repeats = Same ? Repeats + 1 : 1;
  LastType = Type;
  LastContext = Registers;
  if (Repeats >= EBC_STUCK_REPEAT_LIMIT) {
    LINE_TEXT Line = {Text, sizeof(Text), 0};
    Append(&Line, "EBC execution makes no progress after ");
    AppendDecimal(&Line, (INT64)Repeats);
    Append(&Line, " identical exceptions; ending it");
    Output(Text);
    // R0 at 0 lies below every VM stack's low limit: the loop raises a fatal stack fault
    // after this instruction and the execution returns to its native caller.
    Context->R0 = 0;
    Repeats = 0;
  }
}

EFI_STATUS InstallEbcExceptionReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, EBC_EXCEPTION_OUTPUT Out) {
  Output = Out;
  Reported = 0;
  Repeats = 0;
  LastType = -1;
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    // Emptying an empty slot is refused; that is fine, the slot is free either way.
    DebugSupport->RegisterExceptionCallback(DebugSupport, 0, NULL, Type);
    EFI_STATUS Status = DebugSupport->RegisterExceptionCallback(DebugSupport, 0, ReportException, Type);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

VOID RemoveEbcExceptionReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport) {
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    DebugSupport->RegisterExceptionCallback(DebugSupport, 0, NULL, Type);
  }
}

UINTN EbcExceptionsReported() { return Reported; }
