// ebc-run: runs an EBC application on firmware whose image loader refuses EBC images.
// It reads the file named by the last word of its load options (ebc.efi without one)
// from its own boot device, lays it out and relocates it, asks the resident bytecode
// driver's EFI_EBC_PROTOCOL for a thunk of its entry point, calls it with ebc-run's own
// image handle and the system table, prints the status returned and frees what it took.
// While the application runs, every VM exception is printed (its UEFI name, Ip, R0 to
// R7, Flags) instead of halting the processor; a fatal one ends the application.
#include "base/BaseLib.h"
#include "apps/support/Console.h"
#include "platform/DebugSupport.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"
#include "apps/support/BootFile.h"
#include "apps/ebc-run/EbcImageLoader.h"

static const CHAR8 *const ExceptionNames[] = {
    "EXCEPT_EBC_UNDEFINED",   "EXCEPT_EBC_DIVIDE_ERROR",    "EXCEPT_EBC_DEBUG",
    "EXCEPT_EBC_BREAKPOINT",  "EXCEPT_EBC_OVERFLOW",        "EXCEPT_EBC_INVALID_OPCODE",
    "EXCEPT_EBC_STACK_FAULT", "EXCEPT_EBC_ALIGNMENT_CHECK", "EXCEPT_EBC_INSTRUCTION_ENCODING",
    "EXCEPT_EBC_BAD_BREAK",   "EXCEPT_EBC_SINGLE_STEP",
};

// Consecutive reports of one exception with the very same registers: the VM makes no
// progress (a single step onto a jump to itself). After this many the run is ended.
#define STUCK_REPEAT_LIMIT 64

static EFI_EXCEPTION_TYPE LastType = -1;
static EFI_SYSTEM_CONTEXT_EBC LastContext;
static UINTN Repeats;

static VOID PutRegister(const CHAR8 *Name, UINT64 Value) {
  PutText(Name);
  PutHex(Value, 1);
}

static VOID EFIAPI ReportException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_EBC *Context = SystemContext.SystemContextEbc;
  PutText("EBC ");
  PutText((UINTN)Type <= MAX_EBC_EXCEPTION ? ExceptionNames[Type] : "exception");
  PutRegister(" at Ip ", Context->Ip);
  PutRegister(": R0=", Context->R0);
  PutRegister(" R1=", Context->R1);
  PutRegister(" R2=", Context->R2);
  PutRegister(" R3=", Context->R3);
  PutRegister(" R4=", Context->R4);
  PutRegister(" R5=", Context->R5);
  PutRegister(" R6=", Context->R6);
  PutRegister(" R7=", Context->R7);
  PutRegister(" Flags=", Context->Flags);
  EndLine();
  EFI_SYSTEM_CONTEXT_EBC Registers = *Context;
  Registers.ControlFlags = LastContext.ControlFlags;
  BOOLEAN Same = Type == LastType && CompareMem(&Registers, &LastContext, sizeof(Registers)) == 0;
  Repeats = Same ? Repeats + 1 : 1;
  LastType = Type;
  LastContext = Registers;
  if (Repeats >= STUCK_REPEAT_LIMIT) {
    // R0 at 0 lies below every VM stack: the loop raises a fatal stack fault after this
    // instruction and the execution returns to ebc-run.
    PutText("EBC execution makes no progress; ending it");
    EndLine();
    Context->R0 = 0;
    Repeats = 0;
  }
}

// Puts ReportException in every exception slot (Install) or empties them again: the
// reporter lives in this application's image, which is freed when it returns. Slots
// emptied here stay empty: a later fatal exception still ends its execution.
static VOID ReportExceptions(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, BOOLEAN Install) {
  if (DebugSupport == NULL) {
    return;
  }
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    DebugSupport->RegisterExceptionCallback(DebugSupport, 0, NULL, Type);
    if (Install) {
      DebugSupport->RegisterExceptionCallback(DebugSupport, 0, ReportException, Type);
    }
  }
}

static VOID PutPrefix(const CHAR16 *Name) {
  PutText("ebc-run: ");
  PutText16(Name);
}

static EFI_STATUS Fail(const CHAR16 *Name, const CHAR8 *What, EFI_STATUS Status) {
  PutPrefix(Name);
  PutText(": ");
  PutText(What);
  return EndLineWithStatus(Status);
}

extern "C" EFI_STATUS EFIAPI EbcRunMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  CHAR16 Name[128];
  LastLoadOption(Handle, Name, ARRAY_SIZE(Name));
  if (Name[0] == 0) {
    StrCpy(Name, u"ebc.efi");
  }
  EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;
  EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
  EFI_EBC_PROTOCOL *Ebc = NULL;
  EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport = NULL;
  EFI_STATUS Status = BootServices->LocateProtocol(&EbcGuid, NULL, (VOID **)&Ebc);
  if (EFI_ERROR(Status)) {
    return Fail(Name, "no EFI_EBC_PROTOCOL: start bytevm.efi first", Status);
  }
  // Without debug support (another EBC interpreter) exceptions keep their default.
  if (EFI_ERROR(BootServices->LocateProtocol(&DebugSupportGuid, NULL, (VOID **)&DebugSupport)) ||
      DebugSupport->Isa != IsaEbc) {
    DebugSupport = NULL;
  }
  VOID *File = NULL;
  UINTN FileSize = 0;
  Status = ReadBootFile(Handle, Name, &File, &FileSize);
  if (EFI_ERROR(Status)) {
    return Fail(Name, "cannot be read from the boot device", Status);
  }
  EBC_LOADED_IMAGE Image;
  EBC_LOAD_ERROR Error;
  Status = LoadEbcImage(Ebc, Handle, (const UINT8 *)File, FileSize, &Image, &Error);
  FreePool(File);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_LOAD_ERROR) {
      PutPrefix(Name);
      PutText(": file offset ");
      PutHex(Error.Offset, 1);
      PutText(": ");
      PutText(Error.Reason);
      EndLine();
      return Status;
    }
    return Fail(Name, Error.Reason, Status);
  }
  ReportExceptions(DebugSupport, /*Install=*/TRUE);
  EFI_STATUS Returned = Image.Entry(Handle, Table);
  ReportExceptions(DebugSupport, /*Install=*/FALSE);
  UnloadEbcImage(Ebc, Handle, &Image);
  PutPrefix(Name);
  PutText(" returned ");
  PutHex(Returned, 16);
  EndLine();
  return Returned;
}
