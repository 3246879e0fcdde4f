/*
 * Prepares a fresh emulated firmware for each test and puts wrappers in front of seven of its boot
 * services. A wrapper first offers the call to the matching hook in Faults, if there is one, and
 * otherwise forwards it to the saved service; the uninstall wrapper only records. Tests set their
 * hooks after SetUp and then call StartDriver, which loads and starts the image against the
 * patched table.
 */
#include "tests/bytevm/driver/BytevmImageFixture.h"

#include <cstring>

namespace {

// Copy of the service table from before patching. The wrappers must forward through it, because
// the live table leads back to them.
EFI_BOOT_SERVICES Original;

bool IsEbcGuid(const EFI_GUID *Guid) { return std::memcmp(Guid, &EbcProtocolGuid, sizeof(EFI_GUID)) == 0; }

}  // namespace

// The wrappers reach the fixture's hooks through this; one test runs at a time.
static ServiceFaults *ActiveFaults;

static EFI_STATUS EFIAPI AllocatePoolWrapper(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status;
  // Status has no value until the hook writes it, so a hook that returns true must set it.
  if (ActiveFaults->AllocatePool && ActiveFaults->AllocatePool(Type, Size, &Status)) return Status;
  return Original.AllocatePool(Type, Size, Buffer);
}
static EFI_STATUS EFIAPI InstallWrapper(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                        VOID *Interface) {
  EFI_STATUS Status;
  // Installs are not filtered by GUID here; the hook receives the protocol and decides for itself.
  if (ActiveFaults->InstallProtocolInterface && ActiveFaults->InstallProtocolInterface(Protocol, &Status)) {
    return Status;
  }
  return Original.InstallProtocolInterface(Handle, Protocol, Type, Interface);
}
static EFI_STATUS EFIAPI ReinstallWrapper(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Old, VOID *New) {
  EFI_STATUS Status;
  if (IsEbcGuid(Protocol) && ActiveFaults->ReinstallProtocolInterface &&
      ActiveFaults->ReinstallProtocolInterface(Handle, &Status)) {
    return Status;
  }
  return Original.ReinstallProtocolInterface(Handle, Protocol, Old, New);
}
static EFI_STATUS EFIAPI UninstallWrapper(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  // Recorded before forwarding, so an uninstall that then fails is listed too.
  if (IsEbcGuid(Protocol)) ActiveFaults->Uninstalled.push_back(Handle);
  return Original.UninstallProtocolInterface(Handle, Protocol, Interface);
}
static EFI_STATUS EFIAPI HandleProtocolWrapper(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  EFI_STATUS Status;
  if (IsEbcGuid(Protocol) && ActiveFaults->HandleProtocol && ActiveFaults->HandleProtocol(Handle, &Status)) {
    return Status;
  }
  return Original.HandleProtocol(Handle, Protocol, Interface);
}
static EFI_STATUS EFIAPI LocateHandleBufferWrapper(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Protocol, VOID *Key,
                                                   UINTN *Count, EFI_HANDLE **Buffer) {
  EFI_STATUS Status;
  if (ActiveFaults->LocateHandleBuffer && ActiveFaults->LocateHandleBuffer(&Status)) return Status;
  return Original.LocateHandleBuffer(Type, Protocol, Key, Count, Buffer);
}
static EFI_STATUS EFIAPI CreateEventWrapper(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                            EFI_EVENT *Event) {
  EFI_STATUS Status;
  if (ActiveFaults->CreateEvent && ActiveFaults->CreateEvent(&Status)) return Status;
  return Original.CreateEvent(Type, Tpl, Notify, Context, Event);
}

void BytevmImageTest::SetUp() {
  // Faults is static and outlives the test object, so hooks and recorded handles of the previous
  // test have to be cleared.
  Faults = ServiceFaults{};
  ActiveFaults = &Faults;
  Firmware.reset();
  Firmware = std::make_unique<hostfw::Firmware>();
  EFI_BOOT_SERVICES *Services = Firmware->BootServices();
  // Must come before the assignments below, or the wrappers would call themselves without end.
  Original = *Services;
  Services->AllocatePool = AllocatePoolWrapper;
  Services->InstallProtocolInterface = InstallWrapper;
  Services->ReinstallProtocolInterface = ReinstallWrapper;
  Services->UninstallProtocolInterface = UninstallWrapper;
  Services->HandleProtocol = HandleProtocolWrapper;
  Services->LocateHandleBuffer = LocateHandleBufferWrapper;
  Services->CreateEvent = CreateEventWrapper;
}

void BytevmImageTest::TearDown() {
  // The firmware goes first: a wrapper called during its destruction would still dereference
  // ActiveFaults.
  Firmware.reset();
  ActiveFaults = nullptr;
}

EFI_STATUS BytevmImageTest::StartDriver() {
  hostfw::ImageLoad Load = Fw().LoadImageFile(BYTEVM_IMAGE_FILE);
  EXPECT_TRUE(Load) << Load.Error;
  DriverHandle = Load.Handle;
  return Fw().StartImage(Load.Handle);
}
