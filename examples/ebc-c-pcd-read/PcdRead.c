/* An EBC application in C that finds EFI_PCD_PROTOCOL and reads the sample database's
   PcdBoardId (Ex token 1 of gSampleBoardTokenSpaceGuid) with Get32. main returns 1
   when there is no configuration protocol, which the start routine turns into the
   status EBC_MAIN_STATUS(1). */
#include <EbcLib.h>

/* 7A9C4D12-3B5E-4F60-8172-93A4B5C6D7E8 */
static CONST EFI_GUID BoardTokenSpace = {0x7A9C4D12, 0x3B5E, 0x4F60, {0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};

int main(int Argc, char **Argv) {
  EFI_GUID PcdGuid = EFI_PCD_PROTOCOL_GUID;
  EFI_PCD_PROTOCOL *Pcd;
  if (EFI_ERROR(gBS->LocateProtocol(&PcdGuid, NULL, (VOID **)&Pcd))) {
    Print("%s: no EFI_PCD_PROTOCOL\n", Argc > 0 ? Argv[0] : "ebc-c-pcd-read");
    return 1;
  }
  Print("PcdBoardId = 0x%08X\n", Pcd->Get32(&BoardTokenSpace, 1));
  return 0;
}
