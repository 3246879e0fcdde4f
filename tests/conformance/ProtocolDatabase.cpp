// The protocol database: installing and uninstalling interfaces (one or many, all or
// nothing), replacing one, the searches, and when a handle goes.
#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"

// Drives the boot services' protocol database through gBS and compares statuses and side effects
// with what each case expects. A case puts interfaces on handles, folds its checks into one
// BOOLEAN with &=, so that a failed check does not stop the later ones, and takes its interfaces
// off again before it returns. That clean-up matters because the cases share one database: a
// leftover interface would change what a later search finds or counts. The table at the end pairs
// the cases with their names and is wrapped into the family object.
static const EFI_GUID GuidA = {0xC0F00001, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A}};
static const EFI_GUID GuidB = {0xC0F00002, 0x2222, 0x4B4B, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0B}};
static const EFI_GUID GuidC = {0xC0F00003, 0x3333, 0x4C4C, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0C}};
// No case installs this GUID, so a search for it must come back empty and an uninstall that names
// it must fail.
static const EFI_GUID Unknown = {0xC0F0FFFF, 0x9999, 0x4F4F, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0F}};
static const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;

// The cases use these only for their addresses: the database tells interfaces apart by pointer,
// and nothing reads the numbers.
static UINT32 One = 1, Two = 2, Three = 3;

static BOOLEAN InstallTwiceIsRefused() {
  EFI_HANDLE Handle = NewHandle(&GuidA, &One);
  if (!Check(Handle != NULL, "InstallProtocolInterface made no handle")) return FALSE;
  // Handle is not NULL here, so the call asks to add to the existing handle rather than to make a
  // new one. The other interface pointer does not help: a handle holds a protocol once.
  BOOLEAN Ok = CheckStatus(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&GuidA, EFI_NATIVE_INTERFACE, &Two),
                           EFI_INVALID_PARAMETER, "a second interface of one protocol on a handle");
  // An uninstall has to match both the GUID and the interface pointer. GuidA is on the handle, but
  // with &One, and &Two was refused above.
  Ok &= CheckStatus(gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &Two), EFI_NOT_FOUND,
                    "uninstalling an interface that is not the installed one");
  // Success here also shows that the two refused calls left &One in place. It was the only
  // protocol, so the handle goes with it.
  Ok &= CheckStatus(gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &One), EFI_SUCCESS, "uninstall");
  return Ok;
}

static BOOLEAN HandleGoesWithItsLastProtocol() {
  EFI_HANDLE Handle = NewHandle(&GuidA, &One);
  BOOLEAN Ok = CheckStatus(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&GuidB, EFI_NATIVE_INTERFACE, &Two),
                           EFI_SUCCESS, "a second protocol on the handle");
  // The status is not looked at; the HandleExists checks after each uninstall judge the effect.
  gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &One);
  Ok &= Check(HandleExists(Handle), "the handle went while it still had a protocol");
  gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidB, &Two);
  Ok &= Check(!HandleExists(Handle), "the handle stayed after its last protocol went");
  VOID *Interface;
  // Handle still holds the old value, which no longer names anything. The status must say so:
  // EFI_UNSUPPORTED would mean a live handle that merely lacks the protocol.
  Ok &= CheckStatus(gBS->HandleProtocol(Handle, (EFI_GUID *)&GuidB, &Interface), EFI_INVALID_PARAMETER,
                    "HandleProtocol on a handle that is gone");
  return Ok;
}

static BOOLEAN InstallMultipleIsAllOrNothing() {
  EFI_HANDLE Handle = NULL;
  // With Handle NULL the first pair creates the handle and the second pair is added to it. The
  // closing NULL ends the list of GUID and interface pairs.
  BOOLEAN Ok = CheckStatus(gBS->InstallMultipleProtocolInterfaces(&Handle, &GuidA, &One, &GuidB, &Two, NULL),
                           EFI_SUCCESS, "installing two interfaces");
  // GuidB is already there: GuidC, installed before it in this call, must not stay.
  Ok &= CheckStatus(gBS->InstallMultipleProtocolInterfaces(&Handle, &GuidC, &Three, &GuidB, &Three, NULL),
                    EFI_INVALID_PARAMETER, "installing a protocol the handle already has");
  VOID *Interface;
  // EFI_UNSUPPORTED proves two things: GuidC was taken back, and the handle itself survived the
  // refused call.
  Ok &= CheckStatus(gBS->HandleProtocol(Handle, (EFI_GUID *)&GuidC, &Interface), EFI_UNSUPPORTED,
                    "the refused call left an interface behind");
  Ok &= CheckStatus(gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &One, &GuidB, &Two, NULL), EFI_SUCCESS,
                    "uninstalling both");
  return Ok;
}

// U-Boot: an uninstall that empties the handle before it meets the unknown GUID
// destroys the handle, so putting back what it took fails.
static BOOLEAN UninstallMultipleIsAllOrNothing() {
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &GuidA, &One, &GuidB, &Two, NULL);
  // The two real pairs come first, so a service that works through the list in order has already
  // removed them when it meets Unknown. The refusal is EFI_INVALID_PARAMETER, not the
  // EFI_NOT_FOUND a single uninstall gives for a wrong interface.
  BOOLEAN Ok =
      CheckStatus(gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &One, &GuidB, &Two, &Unknown, &Three, NULL),
                  EFI_INVALID_PARAMETER, "uninstalling with an unknown GUID last");
  VOID *Interface = NULL;
  Ok &= Check(HandleExists(Handle), "the refused uninstall destroyed the handle");
  // The && makes the pointer comparison depend on the lookup, so a failed lookup is reported once
  // and not again as a wrong interface.
  Ok &= CheckStatus(gBS->HandleProtocol(Handle, (EFI_GUID *)&GuidA, &Interface), EFI_SUCCESS,
                    "the refused uninstall took the first interface") &&
        Check(Interface == &One, "the first interface came back as another");
  Ok &= CheckStatus(gBS->HandleProtocol(Handle, (EFI_GUID *)&GuidB, &Interface), EFI_SUCCESS,
                    "the refused uninstall took the second interface");
  gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &One, &GuidB, &Two, NULL);
  return Ok;
}

static BOOLEAN ReinstallReplacesTheInterface() {
  EFI_HANDLE Handle = NewHandle(&GuidA, &One);
  // &Two is not the installed interface, so nothing may change; the next call relies on &One still
  // being there.
  BOOLEAN Ok = CheckStatus(gBS->ReinstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &Two, &Three), EFI_NOT_FOUND,
                           "reinstalling over an interface that is not there");
  Ok &= CheckStatus(gBS->ReinstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &One, &Two), EFI_SUCCESS, "reinstall");
  VOID *Interface = NULL;
  gBS->HandleProtocol(Handle, (EFI_GUID *)&GuidA, &Interface);
  Ok &= Check(Interface == &Two, "HandleProtocol does not give the new interface");
  // The uninstall must name &Two, since the reinstall made that the installed interface.
  gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidA, &Two);
  return Ok;
}

static BOOLEAN LocateHandleBufferSearches() {
  // The exact counts below hold only while no other handle carries GuidC, so whatever else
  // installs it must have removed it by now.
  EFI_HANDLE First = NewHandle(&GuidC, &One);
  EFI_HANDLE Second = NewHandle(&GuidC, &Two);
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  BOOLEAN Ok = CheckStatus(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&GuidC, NULL, &Count, &Handles), EFI_SUCCESS,
                           "LocateHandleBuffer ByProtocol");
  // Handles is tested before its elements are read, because && stops at the first false part. The
  // order is part of the check, so swapped handles fail too.
  Ok &= Check(Count == 2 && Handles != NULL && Handles[0] == First && Handles[1] == Second,
              "ByProtocol did not give the two handles in creation order");
  // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free.
  if (Handles != NULL) gBS->FreePool(Handles);
  Ok &= CheckStatus(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&Unknown, NULL, &Count, &Handles), EFI_NOT_FOUND,
                    "ByProtocol of a protocol nobody has");
  Ok &= CheckStatus(gBS->LocateHandleBuffer(ByProtocol, NULL, NULL, &Count, &Handles), EFI_INVALID_PARAMETER,
                    "ByProtocol without a protocol");
  // First and Second account for two handles, so 3 asks for at least one that this case did not
  // make.
  Ok &= CheckStatus(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles), EFI_SUCCESS, "AllHandles") &&
        Check(Count >= 3, "AllHandles found too few handles");
  if (Handles != NULL) gBS->FreePool(Handles);
  Ok &= CheckStatus(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, NULL, &Handles), EFI_INVALID_PARAMETER,
                    "LocateHandleBuffer without a count");
  // LocateHandle with a buffer too small says how much it needs.
  UINTN Size = 0;
  // Size goes in as the room available and comes back as the room needed, in bytes and not in
  // handles: two handles of 8 bytes give 16 on a 64-bit platform. With a size of 0 the buffer may
  // be NULL.
  Ok &= CheckStatus(gBS->LocateHandle(ByProtocol, (EFI_GUID *)&GuidC, NULL, &Size, NULL), EFI_BUFFER_TOO_SMALL,
                    "LocateHandle with no room") &&
        Check(Size == 2 * sizeof(EFI_HANDLE), "LocateHandle asked for the wrong size");
  gBS->UninstallProtocolInterface(First, (EFI_GUID *)&GuidC, &One);
  gBS->UninstallProtocolInterface(Second, (EFI_GUID *)&GuidC, &Two);
  return Ok;
}

static EFI_EVENT NotifyEvent;
// Raised by CountNotify on each run of the notification and read by the case below, which resets
// it first.
static UINTN NotifyCount;
static VOID EFIAPI CountNotify(EFI_EVENT, VOID *) { NotifyCount++; }

static BOOLEAN RegisterNotifyHandsOutNewHandles() {
  VOID *Registration = NULL;
  // TPL_CALLBACK lies above the level applications run at, so a signalled notification runs as
  // soon as the level drops back, without the case having to wait for it.
  BOOLEAN Ok = CheckStatus(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, NULL, &NotifyEvent),
                           EFI_SUCCESS, "CreateEvent");
  Ok &= CheckStatus(gBS->RegisterProtocolNotify((EFI_GUID *)&GuidB, NotifyEvent, &Registration), EFI_SUCCESS,
                    "RegisterProtocolNotify");
  // Reset only after the registration, so that just the notifications from here on count.
  NotifyCount = 0;
  EFI_HANDLE Handle = NewHandle(&GuidB, &Three);
  // Checked straight after the install, which works because the notification has already run when
  // control is back at application level.
  Ok &= Check(NotifyCount == 1, "the notification did not run once");
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  // This search goes by the registration alone, hence no GUID. It hands out a handle that is new
  // since the registration and moves the registration past it.
  Ok &= CheckStatus(gBS->LocateHandleBuffer(ByRegisterNotify, NULL, Registration, &Count, &Handles), EFI_SUCCESS,
                    "ByRegisterNotify") &&
        Check(Count == 1 && Handles[0] == Handle, "ByRegisterNotify did not give the new handle");
  if (Handles != NULL) gBS->FreePool(Handles);
  VOID *Interface = NULL;
  // GuidB is still installed on Handle, but the search above has used up the one new handle, so
  // the same registration has nothing left to give.
  Ok &= CheckStatus(gBS->LocateProtocol((EFI_GUID *)&GuidB, Registration, &Interface), EFI_NOT_FOUND,
                    "LocateProtocol with the registration gave a handle twice");
  gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&GuidB, &Three);
  // Closing the event also ends its protocol registration; otherwise later installs of GuidB would
  // keep signalling it.
  gBS->CloseEvent(NotifyEvent);
  return Ok;
}

static BOOLEAN ProtocolsPerHandleListsThem() {
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &GuidA, &One, &GuidB, &Two, NULL);
  EFI_GUID **Guids = NULL;
  UINTN Count = 0;
  BOOLEAN Ok = CheckStatus(((EFI_PROTOCOLS_PER_HANDLE)gBS->ProtocolsPerHandle)(Handle, &Guids, &Count), EFI_SUCCESS,
                           "ProtocolsPerHandle");
  BOOLEAN SawA = FALSE, SawB = FALSE;
  // Ok in the condition keeps the loop from reading Guids when the call failed and there may be no
  // array.
  for (UINTN Index = 0; Ok && Index < Count; Index++) {
    // The flags make the check independent of the order in which the GUIDs are listed.
    SawA |= CompareGuid(Guids[Index], &GuidA);
    SawB |= CompareGuid(Guids[Index], &GuidB);
  }
  // A count of 2 with both GUIDs seen rules out a duplicate as well as an extra entry.
  Ok &= Check(Count == 2 && SawA && SawB, "ProtocolsPerHandle did not list the two protocols");
  // Just the array is the caller's to free; the GUIDs it points to belong to the database.
  if (Guids != NULL) gBS->FreePool(Guids);
  gBS->UninstallMultipleProtocolInterfaces(Handle, &GuidA, &One, &GuidB, &Two, NULL);
  return Ok;
}

static BOOLEAN LocateDevicePathFindsTheLongestPrefix() {
  // A device with a vendor path, and the path of a file on it.
  static UINT8 DevicePath[24];
  // A vendor node of 20 bytes, a file node of 16 and an end node of 4, so the file node starts at
  // 20 and the end node at 36.
  static UINT8 FilePath[20 + 16 + 4];
  MakeVendorPath(DevicePath, 0x51);
  // Copies the vendor node without the end node behind it, so that the path goes on with the file
  // node.
  CopyMem(FilePath, DevicePath, 20);
  FilePath[20] = MEDIA_DEVICE_PATH;
  FilePath[21] = MEDIA_FILEPATH_DP;
  // The node's length counts its 4-byte header and the name: "a.efi" is 5 characters and a
  // terminator, 6 x 2 = 12 bytes, which makes 16. The field is 16 bits wide; its high byte at 23
  // stays 0 because the array is static.
  FilePath[22] = 4 + 12;
  CopyMem(FilePath + 24, u"a.efi", 12);
  FilePath[36] = END_DEVICE_PATH_TYPE;
  FilePath[37] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  FilePath[38] = 4;
  EFI_HANDLE Device = NULL;
  // The handle needs both protocols: the device path is what gets matched against the file's path,
  // and GuidA is what the search asks for.
  gBS->InstallMultipleProtocolInterfaces(&Device, &DevicePathGuid, DevicePath, &GuidA, &One, NULL);
  auto Locate = (EFI_LOCATE_DEVICE_PATH)gBS->LocateDevicePath;
  EFI_DEVICE_PATH_PROTOCOL *Rest = (EFI_DEVICE_PATH_PROTOCOL *)FilePath;
  EFI_HANDLE Found = NULL;
  // Rest is moved past the part that matched. The device's path covers the first 20 bytes, so Rest
  // must end up on the file node.
  BOOLEAN Ok = CheckStatus(Locate((EFI_GUID *)&GuidA, &Rest, &Found), EFI_SUCCESS, "LocateDevicePath") &&
               Check(Found == Device, "LocateDevicePath found another handle") &&
               Check((UINT8 *)Rest == FilePath + 20, "LocateDevicePath left the path at the wrong node");
  // The successful search moved Rest, so it has to go back to the start of the path before the
  // next one.
  Rest = (EFI_DEVICE_PATH_PROTOCOL *)FilePath;
  Ok &= CheckStatus(Locate((EFI_GUID *)&GuidB, &Rest, &Found), EFI_NOT_FOUND,
                    "LocateDevicePath of a protocol the "
                    "device lacks");
  Ok &= CheckStatus(Locate((EFI_GUID *)&GuidA, NULL, &Found), EFI_INVALID_PARAMETER, "LocateDevicePath without a path");
  gBS->UninstallMultipleProtocolInterfaces(Device, &DevicePathGuid, DevicePath, &GuidA, &One, NULL);
  return Ok;
}

static BOOLEAN DuplicateDevicePathIsRefused() {
  // Two buffers with equal bytes at different addresses: the refusal has to come from comparing
  // the paths' contents, not their pointers.
  static UINT8 Path[24], Same[24];
  MakeVendorPath(Path, 0x52);
  MakeVendorPath(Same, 0x52);
  EFI_HANDLE First = NULL, Second = NULL;
  BOOLEAN Ok = CheckStatus(gBS->InstallMultipleProtocolInterfaces(&First, &DevicePathGuid, Path, NULL), EFI_SUCCESS,
                           "installing a device path");
  Ok &= CheckStatus(gBS->InstallMultipleProtocolInterfaces(&Second, &DevicePathGuid, Same, NULL), EFI_ALREADY_STARTED,
                    "installing the same device path on a second handle");
  // Only First is cleaned up, since the refused install is expected to leave no second handle.
  gBS->UninstallMultipleProtocolInterfaces(First, &DevicePathGuid, Path, NULL);
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"install-twice", InstallTwiceIsRefused},
    {"handle-lifetime", HandleGoesWithItsLastProtocol},
    {"install-multiple-all-or-nothing", InstallMultipleIsAllOrNothing},
    {"uninstall-multiple-all-or-nothing", UninstallMultipleIsAllOrNothing},
    {"reinstall", ReinstallReplacesTheInterface},
    {"locate-handle-buffer", LocateHandleBufferSearches},
    {"register-protocol-notify", RegisterNotifyHandsOutNewHandles},
    {"protocols-per-handle", ProtocolsPerHandleListsThem},
    {"locate-device-path", LocateDevicePathFindsTheLongestPrefix},
    {"duplicate-device-path", DuplicateDevicePathIsRefused},
};

const CONFORMANCE_FAMILY ProtocolDatabaseFamily = CONFORMANCE_FAMILY_OF("protocol-database", Cases);
