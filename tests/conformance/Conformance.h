// The conformance application's shared pieces: a family is a table of cases, each a
// function that returns whether the firmware behaved as the UEFI rules say. A failing
// check records what it saw, which the runner prints after the case's name.
//
// Where U-Boot (the firmware the firmware test runs this under) does otherwise, the case
// says so in a comment starting "U-Boot:"; the case still checks the rule.
#pragma once

#include "platform/BootServiceTypes.h"
#include "platform/DevicePath.h"
#include "platform/RuntimeServiceTypes.h"

struct CONFORMANCE_CASE {
  const CHAR8 *Name;
  BOOLEAN (*Run)();
};

struct CONFORMANCE_FAMILY {
  const CHAR8 *Name;
  const CONFORMANCE_CASE *Cases;
  UINTN Count;
};

extern const CONFORMANCE_FAMILY ProtocolDatabaseFamily;
extern const CONFORMANCE_FAMILY OpenProtocolFamily;
extern const CONFORMANCE_FAMILY DriverModelFamily;
extern const CONFORMANCE_FAMILY ImageFamily;
extern const CONFORMANCE_FAMILY MemoryFamily;
extern const CONFORMANCE_FAMILY EventFamily;
extern const CONFORMANCE_FAMILY RuntimeFamily;
extern const CONFORMANCE_FAMILY ConsoleFamily;
// Run last and only when asked for: after them nothing else can run.
extern const CONFORMANCE_FAMILY ExitBootServicesFamily;
extern const CONFORMANCE_FAMILY ResetFamily;

// The application's image handle and the tables, captured at entry.
extern EFI_HANDLE gImage;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The boot services that Uefi.h keeps untyped, typed.
EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                        EFI_HANDLE Controller, UINT32 Attributes);
EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                             BOOLEAN Recursive);
EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);

// Checks: each returns Condition; the first failing one of a case keeps its text.
BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What);
BOOLEAN CheckStatus(EFI_STATUS Got, EFI_STATUS Want, const CHAR8 *What);
BOOLEAN CheckValue(UINT64 Got, UINT64 Want, const CHAR8 *What);
// The first failure of the current case ("" when none), and the status or value seen
// with it: Seen names which ("status", "value" or null for none).
const CHAR8 *FailureText();
UINT64 FailureSeen(const CHAR8 **Seen);
VOID ResetFailure();

// A handle with one protocol of its own (Guid, at Interface); null on failure.
EFI_HANDLE NewHandle(const EFI_GUID *Guid, VOID *Interface);
// Whether Handle is still a handle of the database.
BOOLEAN HandleExists(EFI_HANDLE Handle);
// The memory map, into a buffer of the application's (valid until the next call);
// *Size 0 and a zero key when GetMemoryMap fails.
const UINT8 *ReadMemoryMap(UINTN *Size, UINTN *DescriptorSize, UINTN *Key);
// Fills Path (24 bytes) with a vendor node of Tag and the end node.
VOID MakeVendorPath(UINT8 *Path, UINT32 Tag);

#define CONFORMANCE_FAMILY_OF(Name, Cases) \
  { Name, Cases, sizeof(Cases) / sizeof(Cases[0]) }
