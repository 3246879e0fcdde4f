/* The start routine of programs that define main: it keeps the image's handles for the
   library, turns the image's load options into main's arguments, ends the program on a
   VM exception (VmExceptions.c) and maps main's result to the image's status (0 is
   EFI_SUCCESS, anything else EBC_MAIN_STATUS). */
#include "Format.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
VOID (*gEbcEndExceptionReport)(VOID);

VOID EbcLibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}

_Noreturn VOID EbcExitImage(EFI_STATUS Status) {
  if (gEbcEndExceptionReport) gEbcEndExceptionReport();
  gBS->Exit(gImageHandle, Status, 0, NULL);
  for (;;) {}
}

int main(int Argc, char **Argv);

static char *NoArguments[1];

/* The load options split at spaces into ASCII words; characters outside ASCII become
   '?'. Argc is 0 when the image has no load options or no pool is left. */
static int Arguments(char ***Argv) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  *Argv = NoArguments;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &LoadedImageGuid, (VOID **)&Image)) || !Image->LoadOptions) return 0;
  CONST CHAR16 *Options = (CONST CHAR16 *)Image->LoadOptions;
  UINTN Length = Image->LoadOptionsSize / sizeof(CHAR16);
  while (Length && Options[Length - 1] == 0) --Length;
  int Count = 0;
  for (UINTN I = 0; I < Length; ++I)
    if (Options[I] != ' ' && (I == 0 || Options[I - 1] == ' ')) ++Count;
  if (Count == 0) return 0;
  char **Words = AllocatePool((Count + 1) * sizeof(char *) + Length + Count);
  if (!Words) return 0;
  char *Text = (char *)(Words + Count + 1);
  int Word = 0;
  for (UINTN I = 0; I < Length; ++I) {
    if (Options[I] == ' ') continue;
    if (I == 0 || Options[I - 1] == ' ') Words[Word++] = Text;
    *Text++ = Options[I] < 0x80 ? (char)Options[I] : '?';
    if (I + 1 == Length || Options[I + 1] == ' ') *Text++ = 0;
  }
  Words[Count] = 0;
  *Argv = Words;
  return Count;
}

EFI_STATUS EFIAPI EbcCStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  EbcStartExceptionReport();
  char **Argv;
  int Argc = Arguments(&Argv);
  int Result = main(Argc, Argv);
  EbcEndExceptionReport();
  if (gEbcFlushStreams) gEbcFlushStreams();
  return Result == 0 ? EFI_SUCCESS : EBC_MAIN_STATUS(Result);
}
