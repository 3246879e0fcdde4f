// A native EFI application that walks every token space and token of the configuration
// database through its protocols, prints each token's name, type, size and value, then
// adds one to a chosen integer token and shows the change. The token is named by the
// application's load options ("Space.Token"), or TOKEN_WALKER_TARGET when there are none.
#include "base/BaseLib.h"
#include "examples/token-walker/Console.h"
#include "platform/DriverGlobals.h"
#include "platform/LoadedImage.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"

// The token changed when the load options name none.
#define TOKEN_WALKER_TARGET ""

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
      case EFI_PCD_TYPE_16:
        return Pcd->Get16(Ref.Number);
      case EFI_PCD_TYPE_32:
        return Pcd->Get32(Ref.Number);
      case EFI_PCD_TYPE_64:
        return Pcd->Get64(Ref.Number);
      case EFI_PCD_TYPE_BOOL:
        return Pcd->GetBool(Ref.Number);
      default:
        return Pcd->Get8(Ref.Number);
    }
  }
  switch (Type) {
    case EFI_PCD_TYPE_16:
      return Pcd->Get16InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_32:
      return Pcd->Get32InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_64:
      return Pcd->Get64InSpace(Ref.Space, Ref.Number);
    case EFI_PCD_TYPE_BOOL:
      return Pcd->GetBoolInSpace(Ref.Space, Ref.Number);
    default:
      return Pcd->Get8InSpace(Ref.Space, Ref.Number);
  }
}

static EFI_STATUS WriteInteger(TOKEN_REF Ref, EFI_PCD_TYPE Type, UINT64 Value) {
  if (Ref.Space == NULL) {
    switch (Type) {
      case EFI_PCD_TYPE_16:
        return Pcd->Set16(Ref.Number, (UINT16)Value);
      case EFI_PCD_TYPE_32:
        return Pcd->Set32(Ref.Number, (UINT32)Value);
      case EFI_PCD_TYPE_64:
        return Pcd->Set64(Ref.Number, Value);
      case EFI_PCD_TYPE_BOOL:
        return Pcd->SetBool(Ref.Number, (BOOLEAN)Value);
      default:
        return Pcd->Set8(Ref.Number, (UINT8)Value);
    }
  }
  switch (Type) {
    case EFI_PCD_TYPE_16:
      return Pcd->Set16InSpace(Ref.Space, Ref.Number, (UINT16)Value);
    case EFI_PCD_TYPE_32:
      return Pcd->Set32InSpace(Ref.Space, Ref.Number, (UINT32)Value);
    case EFI_PCD_TYPE_64:
      return Pcd->Set64InSpace(Ref.Space, Ref.Number, Value);
    case EFI_PCD_TYPE_BOOL:
      return Pcd->SetBoolInSpace(Ref.Space, Ref.Number, (BOOLEAN)Value);
    default:
      return Pcd->Set8InSpace(Ref.Space, Ref.Number, (UINT8)Value);
  }
}

static BOOLEAN IsPrintable(const UINT8 *Bytes, UINTN Size) {
  UINTN Index = 0;
  while (Index < Size && Bytes[Index] >= 0x20 && Bytes[Index] < 0x7F) {
    Index++;
  }
  return Index > 0 && (Index == Size || (Index + 1 == Size && Bytes[Index] == 0));
}

static VOID PutValue(TOKEN_REF Ref, const EFI_PCD_INFO *Info) {
  if (Info->PcdType != EFI_PCD_TYPE_PTR) {
    PutHex(ReadInteger(Ref, Info->PcdType), 1);
    return;
  }
  const UINT8 *Bytes = (const UINT8 *)(Ref.Space == NULL ? Pcd->GetPtr(Ref.Number)
                                                         : Pcd->GetPtrInSpace(Ref.Space, Ref.Number));
  if (Bytes == NULL) {
    PutText("(no value)");
    return;
  }
  PutBytes(Bytes, Info->PcdSize, 16);
  if (IsPrintable(Bytes, Info->PcdSize)) {
    PutText("  \"");
    for (UINTN Index = 0; Index < Info->PcdSize && Bytes[Index] != 0; Index++) {
      CHAR8 Text[2] = {(CHAR8)Bytes[Index], '\0'};
      PutText(Text);
    }
    PutText("\"");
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

// The load options as ASCII (a UCS-2 string, as a shell passes its arguments), or the
// built-in target when there are none.
static VOID TargetName(CHAR8 *Name, UINTN Capacity) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  UINTN Length = 0;
  if (!EFI_ERROR(BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded)) &&
      Loaded->LoadOptions != NULL) {
    const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
    UINTN Count = Loaded->LoadOptionsSize / sizeof(CHAR16);
    for (UINTN Index = 0; Index < Count && Options[Index] != 0 && Length + 1 < Capacity; Index++) {
      Name[Length++] = (CHAR8)Options[Index];
    }
  }
  Name[Length] = '\0';
  if (Length == 0 && sizeof(TOKEN_WALKER_TARGET) <= Capacity) {
    AsciiStrCpy(Name, TOKEN_WALKER_TARGET);
  }
}

static EFI_STATUS ChangeTarget(const CHAR8 *Name) {
  TOKEN_REF Ref;
  EFI_PCD_INFO Info;
  if (!WalkTokens(NameVisit, (VOID *)Name, /*Announce=*/FALSE, &Ref) ||
      EFI_ERROR(PcdInfo->GetInfoInSpace(Ref.Space, Ref.Number, &Info))) {
    PutText("no token named ");
    PutText(Name);
    EndLine();
    return EFI_NOT_FOUND;
  }
  if (Info.PcdName != NULL) {
    FreePool(Info.PcdName);
  }
  if (Info.PcdType == EFI_PCD_TYPE_PTR) {
    PutText("not an integer token: ");
    PutText(Name);
    EndLine();
    return EFI_UNSUPPORTED;
  }
  UINT64 Old = ReadInteger(Ref, Info.PcdType);
  UINT64 New = Info.PcdType == EFI_PCD_TYPE_BOOL ? (Old == 0) : Old + 1;
  EFI_STATUS Status = WriteInteger(Ref, Info.PcdType, New);
  PutText("set ");
  PutText(Name);
  PutText(" ");
  PutHex(Old, 1);
  PutText(" -> ");
  PutHex(New, 1);
  PutText(": status ");
  PutHex(Status, 1);
  EndLine();
  PutText("now");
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
  TOKEN_REF Unused;
  WalkTokens(PrintVisit, NULL, /*Announce=*/TRUE, &Unused);
  CHAR8 Name[128];
  TargetName(Name, sizeof(Name));
  return Name[0] == '\0' ? EFI_SUCCESS : ChangeTarget(Name);
}
