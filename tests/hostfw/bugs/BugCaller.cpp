// A native EFI application that calls one member of the protocol BugDriver.c installs,
// named by its last argument (null, divide, table, overrun, free-twice, string, wild, page-overrun,
// pages-twice, pages-wild, or good, which divides 42 by 6), and prints "bug caller: RESULT" when the
// call returns. All but the page bugs are told apart by their first letter.
#include "platform/LoadedImage.h"
#include "platform/Uefi.h"
#include "tests/hostfw/bugs/BugProtocol.h"

namespace {

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;

// The last word of the load options, ended by their end or a NUL; an empty word when
// there are none.
const CHAR16 *LastWord(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *Boot) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (Boot->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&kLoadedImageGuid),
                           reinterpret_cast<VOID **>(&Loaded)) != EFI_SUCCESS)
    return u"";
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  const CHAR16 *Word = u"";
  for (UINTN Index = 0; Index + 1 < Loaded->LoadOptionsSize / 2 && Options[Index] != 0; Index++) {
    if (Index == 0 || Options[Index - 1] == u' ') Word = Options + Index;
  }
  return Word;
}

bool Is(const CHAR16 *Word, const CHAR16 *Name) {
  while (*Name != 0 && *Word == *Name) Word++, Name++;
  return *Name == 0 && (*Word == 0 || *Word == u' ');
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BugCallerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_GUID Guid = BUG_PROTOCOL_GUID_INIT;
  BUG_PROTOCOL *Bugs = nullptr;
  if (SystemTable->BootServices->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Bugs)) != EFI_SUCCESS)
    return EFI_NOT_FOUND;
  UINT64 Result = 0;
  const CHAR16 *Word = LastWord(ImageHandle, SystemTable->BootServices);
  switch (Word[0]) {
    case u'n': Result = Bugs->ReadThrough(Bugs, nullptr); break;
    case u'd': Result = Bugs->Divide(Bugs, 7, 0); break;
    case u't': Result = Bugs->FillTable(Bugs, 4); break;
    case u'o': Result = Bugs->Overrun(Bugs, 24); break;
    case u'f': Result = Bugs->FreeTwice(Bugs); break;
    case u's': Result = Bugs->BadString(Bugs); break;
    case u'w': Result = Bugs->FreeWild(Bugs); break;
    case u'p':
      if (Is(Word, u"page-overrun")) Result = Bugs->PageOverrun(Bugs, 2);
      if (Is(Word, u"pages-twice")) Result = Bugs->FreePagesTwice(Bugs);
      if (Is(Word, u"pages-wild")) Result = Bugs->FreePagesWild(Bugs);
      break;
    default: Result = Bugs->Divide(Bugs, 42, 6); break;
  }
  CHAR16 Text[] = u"bug caller: 0x0000000000000000\r\n";
  for (int Digit = 0; Digit < 16; Digit++) Text[14 + Digit] = u"0123456789ABCDEF"[(Result >> (60 - 4 * Digit)) & 0xF];
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
  return EFI_SUCCESS;
}
