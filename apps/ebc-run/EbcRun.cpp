// ebc-run: runs an EBC image on firmware whose image loader refuses EBC images. It reads
// the file named by the last word of its load options (ebc.efi without one) from its own
// boot device, lays it out and relocates it, asks the resident bytecode driver's
// EFI_EBC_PROTOCOL for a thunk of its entry point and calls it with the system table.
// An application runs on ebc-run's own image handle and is freed when it returns, with
// its status printed. A boot-service or runtime driver runs on an image handle of its
// own and, when its entry point returns success, stays resident on it (ResidentImage.h);
// one that fails is freed. While the entry point runs, every VM exception is printed
// (its UEFI name, Ip, R0 to R7, Flags) instead of halting the processor; a fatal one ends
// the image's entry point.
#include "apps/ebc-run/StartEbcImage.h"
#include "apps/support/BootFile.h"
#include "apps/support/Console.h"
#include "base/BaseLib.h"
#include "platform/DebugSupport.h"
#include "platform/DriverGlobals.h"
#include "platform/EbcExceptionReport.h"
#include "platform/LoadedImage.h"
#include "platform/Pool.h"

// The reporter's output: one line on ConOut.
static VOID PutReportLine(const CHAR8 *Line) {
  PutText(Line);
  EndLine();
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
  Status = LayOutEbcImage((const UINT8 *)File, FileSize, &Image, &Error);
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
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EBC_IMAGE_ORIGIN Origin = {Handle, NULL, NULL, Name};
  if (!EFI_ERROR(BootServices->HandleProtocol(Handle, &LoadedImageGuid, (VOID **)&Loaded))) {
    Origin.DeviceHandle = Loaded->DeviceHandle;
    BootServices->HandleProtocol(Loaded->DeviceHandle, &DevicePathGuid, (VOID **)&Origin.DevicePath);
  }
  // The reporter lives in this application's image, which is freed when it returns: its
  // slots are emptied again afterwards, also when a driver stays resident. Nothing
  // resident may point into this image, so a VM exception in a resident driver's later
  // calls reaches no callback: a fatal one ends that call, which returns R7.
  if (DebugSupport != NULL) {
    InstallEbcExceptionReporter(DebugSupport, PutReportLine);
  }
  EBC_RUN_RESULT Result;
  Status = StartEbcImage(Ebc, &Origin, &Image, &Result, &Error);
  if (DebugSupport != NULL) {
    RemoveEbcExceptionReporter(DebugSupport);
  }
  if (EFI_ERROR(Status)) {
    return Fail(Name, Error.Reason, Status);
  }
  PutPrefix(Name);
  PutText(" returned ");
  PutHex(Result.Returned, 16);
  if (Result.Resident != NULL) {
    PutText(Image.Subsystem == IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER ? "; runtime driver" : "; boot-service driver");
    PutText(" resident on handle ");
    PutHex((UINT64)(UINTN)Result.Resident, 1);
  }
  EndLine();
  return Result.Returned;
}
