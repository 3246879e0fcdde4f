/* An EBC application in C: greets through ConOut, once with the protocol called
   directly and once through the library's Print, and returns EFI_SUCCESS. */
#include <EbcLib.h>

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, u"Hello from C on EBC!\r\n");
  UINT64 Version = 0;
  EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID;
  EFI_EBC_PROTOCOL *Ebc;
  if (!EFI_ERROR(gBS->LocateProtocol(&EbcGuid, NULL, (VOID **)&Ebc))) Ebc->GetVersion(Ebc, &Version);
  Print("The VM reports version 0x%llx; %d + %d = %d.\n", Version, 20, 22, 20 + 22);
  return EFI_SUCCESS;
}
