// conformance: our own checks of the UEFI boot and runtime services, family by family,
// run in efihost and under U-Boot. One line per case, "conformance: FAMILY.CASE: passed"
// or "...: FAILED: what was seen", then "conformance: N passed, M failed". The last load
// option "exit-boot-services" or "reset-system" adds that family at the end (each ends
// the firmware's boot services or the run, so nothing can follow it).
#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "tests/conformance/Conformance.h"
#include "apps/support/BootFile.h"
#include "apps/support/Console.h"

// Runs the conformance families in a fixed order, prints one line per case, and holds the check
// and protocol helpers that the cases call. ConformanceMain fills the global service pointers
// first, since both the helpers and the cases reach the firmware through them. A failed check is
// stored in file-level state, which RunFamily clears before each case and reads after it. The pass
// and fail counts build up over all families and decide the final status.
EFI_HANDLE gImage;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

static const CHAR8 *Failure;
// Stays NULL when the failure came from Check, which has no value to show; RunFamily then leaves
// out the part in brackets.
static const CHAR8 *FailedSeenName;
static UINT64 FailedSeen;

static BOOLEAN Record(BOOLEAN Condition, const CHAR8 *What, const CHAR8 *SeenName, UINT64 Seen) {
  // Only the first failure of a case is kept. Later checks still return FALSE but cannot overwrite
  // the cause.
  if (!Condition && Failure == NULL) {
    Failure = What;
    FailedSeenName = SeenName;
    FailedSeen = Seen;
  }
  return Condition;
}

BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What) { return Record(Condition, What, NULL, 0); }
BOOLEAN CheckStatus(EFI_STATUS Got, EFI_STATUS Want, const CHAR8 *What) {
  return Record(Got == Want, What, "status", Got);
}
BOOLEAN CheckValue(UINT64 Got, UINT64 Want, const CHAR8 *What) { return Record(Got == Want, What, "value", Got); }

const CHAR8 *FailureText() { return Failure == NULL ? "" : Failure; }
UINT64 FailureSeen(const CHAR8 **Seen) {
  *Seen = FailedSeenName;
  return FailedSeen;
}
// Clearing Failure is enough, because Record writes the other two fields together with it.
VOID ResetFailure() { Failure = NULL; }

EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                        EFI_HANDLE Controller, UINT32 Attributes) {
  return ((EFI_OPEN_PROTOCOL)gBS->OpenProtocol)(Handle, (EFI_GUID *)Protocol, Interface, Agent, Controller, Attributes);
}

EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  return ((EFI_CLOSE_PROTOCOL)gBS->CloseProtocol)(Handle, (EFI_GUID *)Protocol, Agent, Controller);
}

EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                             BOOLEAN Recursive) {
  return ((EFI_CONNECT_CONTROLLER)gBS->ConnectController)(Controller, Drivers, Remaining, Recursive);
}

EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  return ((EFI_DISCONNECT_CONTROLLER)gBS->DisconnectController)(Controller, Driver, Child);
}

EFI_HANDLE NewHandle(const EFI_GUID *Guid, VOID *Interface) {
  // A NULL handle asks the firmware to create a new one for the interface.
  EFI_HANDLE Handle = NULL;
  if (gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)Guid, EFI_NATIVE_INTERFACE, Interface) != EFI_SUCCESS) {
    return NULL;
  }
  return Handle;
}

BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  BOOLEAN Found = FALSE;
  if (gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles) != EFI_SUCCESS) return FALSE;
  for (UINTN Index = 0; Index < Count; Index++) Found |= Handles[Index] == Handle;
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  gBS->FreePool(Handles);
  return Found;
}

const UINT8 *ReadMemoryMap(UINTN *Size, UINTN *DescriptorSize, UINTN *Key) {
  // A static buffer, so reading the map allocates nothing and cannot itself change the key. Each
  // call overwrites the map returned by the one before.
  static UINT8 Map[64 * 1024];
  UINT32 Version = 0;
  *Size = sizeof(Map);
  *Key = 0;
  if (gBS->GetMemoryMap(Size, (EFI_MEMORY_DESCRIPTOR *)Map, Key, DescriptorSize, &Version) != EFI_SUCCESS) *Size = 0;
  return Map;
}

VOID MakeVendorPath(UINT8 *Path, UINT32 Tag) {
  ZeroMem(Path, 24);
  Path[0] = HARDWARE_DEVICE_PATH;
  Path[1] = HW_VENDOR_DP;
  // The vendor node is 20 bytes, a 4-byte header and a 16-byte GUID, so the end node starts at
  // offset 20 and the path fills 24 bytes. The high length bytes, 3 and 23, stay zero from
  // ZeroMem.
  Path[2] = 20;
  // The vendor GUID: the tag, then a fixed pattern that names this application.
  WriteUnaligned32(Path + 4, Tag);
  WriteUnaligned32(Path + 8, 0xC0F0A11Cu);
  Path[20] = END_DEVICE_PATH_TYPE;
  Path[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[22] = 4;
}

static UINTN Passed;
static UINTN Failed;

static VOID RunFamily(const CONFORMANCE_FAMILY *Family) {
  for (UINTN Index = 0; Index < Family->Count; Index++) {
    const CONFORMANCE_CASE *Case = &Family->Cases[Index];
    ResetFailure();
    BOOLEAN Ok = Case->Run();
    // A case that returned false without a check names itself.
    if (!Ok) Check(FALSE, "the case failed");
    PutText("conformance: ");
    PutText(Family->Name);
    PutText(".");
    PutText(Case->Name);
    // Both tests are needed: a case may return TRUE although one of its checks failed, and that
    // counts as a failure.
    if (Ok && Failure == NULL) {
      PutText(": passed");
      Passed++;
    } else {
      PutText(": FAILED: ");
      PutText(FailureText());
      const CHAR8 *SeenName = NULL;
      UINT64 Seen = FailureSeen(&SeenName);
      if (SeenName != NULL) {
        PutText(" (");
        PutText(SeenName);
        PutText(" ");
        PutHex(Seen, 1);
        PutText(")");
      }
      Failed++;
    }
    EndLine();
  }
}

static VOID PutSummary() {
  PutText("conformance: ");
  PutDecimal(Passed);
  PutText(" passed, ");
  PutDecimal(Failed);
  PutText(" failed");
  EndLine();
}

EFI_STATUS EFIAPI ConformanceMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Image, Table);
  gImage = Image;
  gST = Table;
  gBS = Table->BootServices;
  gRT = Table->RuntimeServices;
  static const CONFORMANCE_FAMILY *const Families[] = {
      &ProtocolDatabaseFamily, &OpenProtocolFamily, &DriverModelFamily, &ImageFamily,
      &MemoryFamily,           &EventFamily,        &RuntimeFamily,     &ConsoleFamily,
  };
  for (const CONFORMANCE_FAMILY *Family : Families) RunFamily(Family);
  CHAR16 Last[32];
  LastLoadOption(Image, Last, ARRAY_SIZE(Last));
  // The summary line goes out first: after these families nothing may be printed.
  if (StrCmp(Last, u"exit-boot-services") == 0) RunFamily(&ExitBootServicesFamily);
  // A reset that works does not come back, so the summary must be out before it. If the family
  // does return, the summary below is printed as well and includes its result.
  if (StrCmp(Last, u"reset-system") == 0) {
    PutSummary();
    RunFamily(&ResetFamily);
  }
  PutSummary();
  return Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
