// A native EFI application that walks every token space and token of the configuration
// database through its protocols and prints each token's name, type, size and value.
// With an argument it then sets one token and shows it again:
//   token-walker Space.Token          an integer token: one more (a BOOLEAN flips)
//   token-walker Space.Token=VALUE    an integer (decimal or 0x...) that fits the type,
//                                     or a pointer token's text (the rest of the command
//                                     line, spaces included), stored with its NUL
// A value is read only where the firmware's memory map says memory is.
#include "base/BaseLib.h"
#include "apps/support/Console.h"
#include "platform/DriverGlobals.h"
#include "platform/LoadedImage.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"
#include "platform/Pool.h"

static PCD_TOKEN_PROTOCOL *Pcd;
static PCD_TOKEN_INFO_PROTOCOL *PcdInfo;

static const CHAR8 *const TypeNames[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "POINTER"};

// A token as the walks name it: Space null for the default space, where Number is the
// global token number; otherwise the Ex token number within Space.
struct TOKEN_REF {
  const EFI_GUID *Space;
  UINTN Number;
};

static UINT64 ReadInteger(TOKEN_REF Ref, EFI_PCD_TYPE Type) {
  if (Ref.Space == NULL) {
    switch (Type) {
      case EFI_PCD_TYPE_16: return Pcd->Get16(Ref.Number);
      case EFI_PCD_TYPE_32: return Pcd->Get32(Ref.Number);
      case EFI_PCD_TYPE_64: return Pcd->Get64(Ref.Number);
      case EFI_PCD_TYPE_BOOL: return Pcd->GetBool(Ref.Number);
      default: return Pcd->Get8(Ref.Number);
    }
  }
  switch (Type) {
    case EFI_PCD_TYPE_16: return Pcd->Get16InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_32: return Pcd->Get32InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_64: return Pcd->Get64InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_BOOL: return Pcd->GetBoolInSpace(Ref.Space, Ref.Number);
    default: return Pcd->Get8InSpace(Ref.Space, Ref.Number);
  }
}

static EFI_STATUS WriteInteger(TOKEN_REF Ref, EFI_PCD_TYPE Type, UINT64 Value) {
  if (Ref.Space == NULL) {
    switch (Type) {
      case EFI_PCD_TYPE_16: return Pcd->Set16(Ref.Number, (UINT16)Value);
      case EFI_PCD_TYPE_32: return Pcd->Set32(Ref.Number, (UINT32)Value);
      case EFI_PCD_TYPE_64: return Pcd->Set64(Ref.Number, Value);
      case EFI_PCD_TYPE_BOOL: return Pcd->SetBool(Ref.Number, (BOOLEAN)Value);
      default: return Pcd->Set8(Ref.Number, (UINT8)Value);
    }
  }
  switch (Type) {
    case EFI_PCD_TYPE_16: return Pcd->Set16InSpace(Ref.Space, Ref.Number, (UINT16)Value);
    case EFI_PCD_TYPE_32: return Pcd->Set32InSpace(Ref.Space, Ref.Number, (UINT32)Value);
    case EFI_PCD_TYPE_64: return Pcd->Set64InSpace(Ref.Space, Ref.Number, Value);
    case EFI_PCD_TYPE_BOOL: return Pcd->SetBoolInSpace(Ref.Space, Ref.Number, (BOOLEAN)Value);
    default: return Pcd->Set8InSpace(Ref.Space, Ref.Number, (UINT8)Value);
  }
}

// Text of Step-byte characters (1: ASCII, 2: UCS-2) that fills Bytes, or is followed
// only by its NUL: shown as text beside the bytes.
static BOOLEAN IsText(const UINT8 *Bytes, UINTN Size, UINTN Step) {
  UINTN Index = 0;
  while (Index + Step <= Size && Bytes[Index] >= 0x20 && Bytes[Index] < 0x7F && (Step == 1 || Bytes[Index + 1] == 0)) {
    Index += Step;
  }
  BOOLEAN Terminated = Index + Step == Size && Bytes[Index] == 0 && (Step == 1 || Bytes[Index + 1] == 0);
  return Index > 0 && (Index == Size || Terminated);
}

static VOID PutTextBytes(const UINT8 *Bytes, UINTN Size, UINTN Step) {
  PutText(Step == 1 ? "  \"" : "  u\"");
  for (UINTN Index = 0; Index + Step <= Size && Bytes[Index] != 0; Index += Step) {
    CHAR8 Text[2] = {(CHAR8)Bytes[Index], '\0'};
    PutText(Text);
  }
  PutText("\"");
}

// The firmware's memory map, read once before the walk (the database is complete by
// then). A value is read only where a descriptor covers it: VPD values lie at fixed
// addresses that a firmware need not map (an emulated one maps nothing there).
static EFI_MEMORY_DESCRIPTOR *MemoryMap;
static UINTN MemoryMapSize;
static UINTN MemoryDescriptorSize;

static VOID ReadMemoryMap() {
  UINTN Size = 0, Key, DescriptorSize;
  UINT32 Version;
  for (UINTN Attempt = 0; Attempt < 4; Attempt++) {
    EFI_STATUS Status = BootServices->GetMemoryMap(&Size, MemoryMap, &Key, &DescriptorSize, &Version);
    if (Status == EFI_SUCCESS) {
      MemoryMapSize = Size;
      MemoryDescriptorSize = DescriptorSize;
      return;
    }
    if (MemoryMap != NULL) {
      FreePool(MemoryMap);
      MemoryMap = NULL;
    }
    if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
      return;
    }
    // Room for the descriptors that allocating the buffer itself may add.
    Size += 4 * DescriptorSize;
    MemoryMap = (EFI_MEMORY_DESCRIPTOR *)AllocatePool(Size);
    if (MemoryMap == NULL) {
      return;
    }
  }
}

// TRUE when the Size bytes at Address lie inside one range of the memory map; without a
// map nothing is readable.
static BOOLEAN AddressMapped(UINTN Address, UINTN Size) {
  for (UINTN Offset = 0; MemoryMap != NULL && Offset + MemoryDescriptorSize <= MemoryMapSize;
       Offset += MemoryDescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *Range = (const EFI_MEMORY_DESCRIPTOR *)((const UINT8 *)MemoryMap + Offset);
    UINT64 Length = Range->NumberOfPages * EFI_PAGE_SIZE;
    if (Address >= Range->PhysicalStart && Address - Range->PhysicalStart <= Length &&
        Size <= Length - (Address - Range->PhysicalStart)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The token's value, or null when the firmware has not mapped it.
static const UINT8 *MappedValue(TOKEN_REF Ref, const EFI_PCD_INFO *Info) {
  const UINT8 *Bytes =
      (const UINT8 *)(Ref.Space == NULL ? Pcd->GetPtr(Ref.Number) : Pcd->GetPtrInSpace(Ref.Space, Ref.Number));
  return Bytes != NULL && AddressMapped((UINTN)Bytes, Info->PcdSize) ? Bytes : NULL;
}

static VOID PutValue(TOKEN_REF Ref, const EFI_PCD_INFO *Info) {
  const UINT8 *Bytes =
      (const UINT8 *)(Ref.Space == NULL ? Pcd->GetPtr(Ref.Number) : Pcd->GetPtrInSpace(Ref.Space, Ref.Number));
  if (Bytes == NULL) {
    PutText("(no value)");
    return;
  }
  if (MappedValue(Ref, Info) == NULL) {
    PutText("(at address ");
    PutHex((UINTN)Bytes, 1);
    PutText(", not mapped)");
    return;
  }
  if (Info->PcdType != EFI_PCD_TYPE_PTR) {
    PutHex(ReadInteger(Ref, Info->PcdType), 1);
    return;
  }
  PutBytes(Bytes, Info->PcdSize, 16);
  for (UINTN Step = 1; Step <= 2; Step++) {
    if (IsText(Bytes, Info->PcdSize, Step)) {
      PutTextBytes(Bytes, Info->PcdSize, Step);
      break;
    }
  }
}

// Prints one token's line; FALSE when the protocols know no such token.
static BOOLEAN PutToken(TOKEN_REF Ref) {
  EFI_PCD_INFO Info;
  if (EFI_ERROR(PcdInfo->GetInfoInSpace(Ref.Space, Ref.Number, &Info))) {
    return FALSE;
  }
  PutText(Ref.Space == NULL ? "  token " : "  ex ");
  PutHex(Ref.Number, 1);
  PutText("  ");
  PutText(Info.PcdName != NULL ? Info.PcdName : "(unnamed)");
  PutText("  ");
  PutText(Info.PcdType <= EFI_PCD_TYPE_PTR ? TypeNames[Info.PcdType] : "?");
  PutText("  size ");
  PutDecimal(Info.PcdSize);
  PutText("  = ");
  PutValue(Ref, &Info);
  EndLine();
  if (Info.PcdName != NULL) {
    FreePool(Info.PcdName);
  }
  return TRUE;
}

// Calls Visit for every token of the default space, then of every token space in order;
// stops early when Visit returns TRUE and hands back that token.
typedef BOOLEAN (*TOKEN_VISIT)(TOKEN_REF Ref, VOID *Context);

static BOOLEAN WalkTokens(TOKEN_VISIT Visit, VOID *Context, BOOLEAN Announce, TOKEN_REF *Found) {
  const EFI_GUID *Space = NULL;
  for (;;) {
    if (Announce) {
      PutText("token space ");
      if (Space == NULL) {
        PutText("(default)");
      } else {
        PutGuid(Space);
        EFI_PCD_INFO Info;
        if (!EFI_ERROR(PcdInfo->GetInfoInSpace(Space, 0, &Info)) && Info.PcdName != NULL) {
          PutText("  ");
          PutText(Info.PcdName);
          FreePool(Info.PcdName);
        }
      }
      EndLine();
    }
    TOKEN_REF Ref = {Space, 0};
    while (Pcd->GetNextToken(Space, &Ref.Number) == EFI_SUCCESS) {
      if (Visit(Ref, Context)) {
        *Found = Ref;
        return TRUE;
      }
    }
    if (Pcd->GetNextTokenSpace(&Space) != EFI_SUCCESS || Space == NULL) {
      return FALSE;
    }
  }
}

static BOOLEAN PrintVisit(TOKEN_REF Ref, VOID *Context) {
  PutToken(Ref);
  return FALSE;
}

static BOOLEAN NameVisit(TOKEN_REF Ref, VOID *Context) {
  EFI_PCD_INFO Info;
  if (EFI_ERROR(PcdInfo->GetInfoInSpace(Ref.Space, Ref.Number, &Info)) || Info.PcdName == NULL) {
    return FALSE;
  }
  BOOLEAN Same = AsciiStrCmp(Info.PcdName, (const CHAR8 *)Context) == 0;
  FreePool(Info.PcdName);
  return Same;
}

// Everything after the application's name in the load options ("APP ARG..."), as
// ASCII, so that a value may hold spaces. FALSE when it does not fit Capacity or is not
// ASCII: a cut or mangled argument would set another value than the one asked for.
static BOOLEAN CommandArgument(CHAR8 *Argument, UINTN Capacity) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  UINTN Length = 0;
  Argument[0] = '\0';
  if (EFI_ERROR(BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded)) ||
      Loaded->LoadOptions == NULL) {
    return TRUE;
  }
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
  UINTN Index = 0;
  while (Index < Count && Options[Index] != 0 && Options[Index] != u' ') {
    Index++;
  }
  while (Index < Count && Options[Index] == u' ') {
    Index++;
  }
  for (; Index < Count && Options[Index] != 0; Index++) {
    if (Length + 1 >= Capacity || Options[Index] > 0x7E || Options[Index] < u' ') {
      return FALSE;
    }
    Argument[Length++] = (CHAR8)Options[Index];
  }
  Argument[Length] = '\0';
  return TRUE;
}

// A decimal or 0x-prefixed hexadecimal number up to Max; FALSE when Text is none or
// the number exceeds Max (or 64 bits).
static BOOLEAN ParseNumber(const CHAR8 *Text, UINT64 Max, UINT64 *Value) {
  UINT64 Base = 10;
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text += 2;
  }
  *Value = 0;
  if (*Text == '\0') {
    return FALSE;
  }
  for (; *Text != '\0'; Text++) {
    CHAR8 Lower = (CHAR8)(*Text | 0x20);
    UINT64 Digit = *Text >= '0' && *Text <= '9'   ? (UINT64)(*Text - '0')
                   : Lower >= 'a' && Lower <= 'f' ? (UINT64)(Lower - 'a' + 10)
                                                  : 99;
    if (Digit >= Base || Digit > Max || *Value > (Max - Digit) / Base) {
      return FALSE;
    }
    *Value = *Value * Base + Digit;
  }
  return TRUE;
}

// The largest value of an integer type; a BOOLEAN holds 0 or 1.
static UINT64 TypeMax(EFI_PCD_TYPE Type) {
  switch (Type) {
    case EFI_PCD_TYPE_16: return 0xFFFF;
    case EFI_PCD_TYPE_32: return 0xFFFFFFFF;
    case EFI_PCD_TYPE_64: return ~0ULL;
    case EFI_PCD_TYPE_BOOL: return 1;
    default: return 0xFF;
  }
}

static EFI_STATUS Report(const CHAR8 *Message, const CHAR8 *Name, EFI_STATUS Status) {
  PutText(Message);
  PutText(Name);
  EndLine();
  return Status;
}

// Sets the token Name: an integer to Value (a number), or one more than it holds when
// Value is null (a BOOLEAN flips); a pointer token to the text Value with its NUL.
static EFI_STATUS ChangeToken(const CHAR8 *Name, const CHAR8 *Value) {
  TOKEN_REF Ref;
  EFI_PCD_INFO Info;
  if (!WalkTokens(NameVisit, (VOID *)Name, /*Announce=*/FALSE, &Ref) ||
      EFI_ERROR(PcdInfo->GetInfoInSpace(Ref.Space, Ref.Number, &Info))) {
    return Report("no token named ", Name, EFI_NOT_FOUND);
  }
  if (Info.PcdName != NULL) {
    FreePool(Info.PcdName);
  }
  EFI_STATUS Status;
  UINT64 New = 0;
  PutText("set ");
  PutText(Name);
  if (Info.PcdType == EFI_PCD_TYPE_PTR) {
    if (Value == NULL) {
      return Report(": a pointer token needs a value: ", Name, EFI_INVALID_PARAMETER);
    }
    UINTN Size = AsciiStrSize(Value);
    Status = Ref.Space == NULL ? Pcd->SetPtr(Ref.Number, &Size, (VOID *)Value)
                               : Pcd->SetPtrInSpace(Ref.Space, Ref.Number, &Size, (VOID *)Value);
    PutText(" to \"");
    PutText(Value);
    PutText("\"");
  } else {
    UINT64 Max = TypeMax(Info.PcdType);
    if (Value != NULL && !ParseNumber(Value, Max, &New)) {
      PutText(": ");
      PutText(Value);
      PutText(" is not a number that fits ");
      return Report(TypeNames[Info.PcdType], "", EFI_INVALID_PARAMETER);
    }
    // The old value is read only where the firmware maps it.
    BOOLEAN Readable = MappedValue(Ref, &Info) != NULL;
    UINT64 Old = Readable ? ReadInteger(Ref, Info.PcdType) : 0;
    if (Value == NULL) {
      if (!Readable) {
        return Report(": its value is not mapped, so it has no old value to step", "", EFI_UNSUPPORTED);
      }
      if (Info.PcdType != EFI_PCD_TYPE_BOOL && Old == Max) {
        return Report(": one more does not fit ", TypeNames[Info.PcdType], EFI_INVALID_PARAMETER);
      }
      New = Info.PcdType == EFI_PCD_TYPE_BOOL ? (Old == 0) : Old + 1;
    }
    Status = WriteInteger(Ref, Info.PcdType, New);
    PutText(" ");
    if (Readable) {
      PutHex(Old, 1);
    } else {
      PutText("(not mapped)");
    }
    PutText(" -> ");
    PutHex(New, 1);
  }
  PutText(": status ");
  PutHex(Status, 1);
  EndLine();
  PutToken(Ref);
  return Status;
}

extern "C" EFI_STATUS EFIAPI TokenWalkerMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_GUID TokenGuid = PCD_TOKEN_PROTOCOL_GUID_INIT;
  EFI_GUID InfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT;
  if (EFI_ERROR(BootServices->LocateProtocol(&TokenGuid, NULL, (VOID **)&Pcd)) ||
      EFI_ERROR(BootServices->LocateProtocol(&InfoGuid, NULL, (VOID **)&PcdInfo))) {
    PutText("the configuration protocols are not installed");
    EndLine();
    return EFI_NOT_FOUND;
  }
  PutText("SKU ");
  PutHex(PcdInfo->GetSku(), 1);
  EndLine();
  CHAR8 Argument[512];
  if (!CommandArgument(Argument, sizeof(Argument))) {
    PutText("the argument must be printable ASCII of at most 511 characters");
    EndLine();
    return EFI_INVALID_PARAMETER;
  }
  ReadMemoryMap();
  TOKEN_REF Unused;
  WalkTokens(PrintVisit, NULL, /*Announce=*/TRUE, &Unused);
  if (Argument[0] == '\0') {
    return EFI_SUCCESS;
  }
  CHAR8 *Value = Argument;
  while (*Value != '\0' && *Value != '=') {
    Value++;
  }
  if (*Value == '=') {
    *Value++ = '\0';
    return ChangeToken(Argument, Value);
  }
  return ChangeToken(Argument, NULL);
}
