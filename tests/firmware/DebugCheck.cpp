// debug-check: EFI_DEBUG_SUPPORT_PROTOCOL under the firmware's own timer services. It
// registers a periodic callback, runs ebc-spin.efi (a loop counting in R1 that waits for
// R2 to become non-zero) through the resident bytevm, and shows what the callback saw:
// how often it ran, R1 changing between its calls, and that the value it wrote into R2
// reached the EBC code, which returns it plus one.
#include "base/BaseLib.h"
#include "apps/support/Console.h"
#include "platform/DebugSupport.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"
#include "apps/support/BootFile.h"
#include "apps/ebc-run/EbcImageLoader.h"

// Written into R2 from the third callback on, once R1 has been seen to change.
#define DEBUGGER_VALUE 0x5EED

static UINTN Calls;
static UINT64 FirstR1;
static UINT64 LastR1;
static BOOLEAN R1Changed;
static BOOLEAN Wrote;

static VOID EFIAPI PeriodicCallback(EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_EBC *Context = SystemContext.SystemContextEbc;
  if (Calls == 0) {
    FirstR1 = Context->R1;
  } else if (Context->R1 != LastR1) {
    R1Changed = TRUE;
  }
  LastR1 = Context->R1;
  Calls++;
  if (Calls >= 3 && R1Changed && !Wrote) {
    Context->R2 = DEBUGGER_VALUE;
    Wrote = TRUE;
  }
}

static EFI_STATUS Fail(const CHAR8 *What, EFI_STATUS Status) {
  PutText("debug-check: ");
  PutText(What);
  return EndLineWithStatus(Status);
}

extern "C" EFI_STATUS EFIAPI DebugCheckMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;
  EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
  EFI_EBC_PROTOCOL *Ebc = NULL;
  EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport = NULL;
  EFI_STATUS Status = BootServices->LocateProtocol(&EbcGuid, NULL, (VOID **)&Ebc);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->LocateProtocol(&DebugSupportGuid, NULL, (VOID **)&DebugSupport);
  }
  if (EFI_ERROR(Status)) {
    return Fail("no EBC protocols: start bytevm.efi first", Status);
  }
  UINTN MaxProcessor = 99;
  DebugSupport->GetMaximumProcessorIndex(DebugSupport, &MaxProcessor);
  PutText("debug-check: Isa ");
  PutHex(DebugSupport->Isa, 1);
  PutText(", maximum processor index ");
  PutDecimal(MaxProcessor);
  EndLine();
  VOID *File = NULL;
  UINTN FileSize = 0;
  Status = ReadBootFile(Handle, u"ebc-spin.efi", &File, &FileSize);
  if (EFI_ERROR(Status)) {
    return Fail("ebc-spin.efi cannot be read from the boot device", Status);
  }
  EBC_LOADED_IMAGE Image;
  EBC_LOAD_ERROR Error;
  Status = LoadEbcImage(Ebc, Handle, (const UINT8 *)File, FileSize, &Image, &Error);
  FreePool(File);
  if (EFI_ERROR(Status)) {
    return Fail(Error.Reason, Status);
  }
  Status = DebugSupport->RegisterPeriodicCallback(DebugSupport, 0, PeriodicCallback);
  if (EFI_ERROR(Status)) {
    UnloadEbcImage(Ebc, Handle, &Image);
    return Fail("RegisterPeriodicCallback refused the callback", Status);
  }
  EFI_STATUS Again = DebugSupport->RegisterPeriodicCallback(DebugSupport, 0, PeriodicCallback);
  UINT64 Returned = Image.Entry(Handle, Table);
  DebugSupport->RegisterPeriodicCallback(DebugSupport, 0, NULL);
  UnloadEbcImage(Ebc, Handle, &Image);

  PutText("debug-check: second registration: status ");
  PutHex(Again, 1);
  EndLine();
  PutText("debug-check: periodic callback ran ");
  PutText(Calls >= 3 ? "3 or more" : "fewer than 3");
  PutText(" times (");
  PutDecimal(Calls);
  PutText("); R1 ");
  PutHex(FirstR1, 1);
  PutText(" -> ");
  PutHex(LastR1, 1);
  PutText(R1Changed ? ": changed" : ": unchanged");
  EndLine();
  PutText("debug-check: wrote R2 = ");
  PutHex(Wrote ? DEBUGGER_VALUE : 0, 1);
  PutText("; EBC returned ");
  PutHex(Returned, 1);
  EndLine();
  BOOLEAN Passed = Calls >= 3 && R1Changed && Wrote && Returned == DEBUGGER_VALUE + 1 && Again == EFI_ALREADY_STARTED;
  PutText(Passed ? "debug-check: passed" : "debug-check: FAILED");
  EndLine();
  return Passed ? EFI_SUCCESS : EFI_ABORTED;
}
