// config-check: configdb (started through pi-shim) on the sample database in real
// firmware. It reads every token by global number and each Ex token also by (token-space
// GUID, Ex number), writes scalars and pointers, sets HII-backed tokens and reads their
// variables back through the firmware's GetVariable, registers a set callback and sees
// it run (and not run once cancelled), and enumerates every token space. Each line
// starts "config-check: "; the firmware test compares them with the sample's values.
#include "base/BaseLib.h"
#include "apps/support/Console.h"
#include "platform/DriverGlobals.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"
#include "platform/Pool.h"

static PCD_TOKEN_PROTOCOL *Pcd;
static PCD_TOKEN_INFO_PROTOCOL *PcdInfo;

// gSampleBoardTokenSpaceGuid, which holds every Ex token of the sample.
static EFI_GUID BoardSpace = {0x7A9C4D12, 0x3B5E, 0x4F60, {0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8}};
// The vendor GUID of the sample's HII variables.
static EFI_GUID SetupVariables = {0x2B7F6E1C, 0x4A3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};

static const CHAR8 *const TypeNames[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "POINTER"};

// The sample's tokens: global number, Ex number in BoardSpace (0: none), and whether the
// value sits at a fixed VPD address, which is shown rather than read.
struct SAMPLE_TOKEN {
  UINTN Number;
  UINTN Ex;
  BOOLEAN Vpd;
};
static const SAMPLE_TOKEN SampleTokens[] = {
    {1, 0, FALSE},     {2, 0, FALSE},    {3, 0, FALSE},     {4, 0x1, FALSE},   {5, 0x2, FALSE},
    {6, 0x3, TRUE},    {7, 0x4, FALSE},  {8, 0, FALSE},     {9, 0, FALSE},     {10, 0x10, FALSE},
    {11, 0x11, FALSE}, {12, 0x12, TRUE}, {13, 0x13, FALSE}, {14, 0x14, FALSE},
};

static VOID Begin() { PutText("config-check: "); }

static UINT64 ReadByNumber(EFI_PCD_TYPE Type, UINTN Number) {
  switch (Type) {
    case EFI_PCD_TYPE_8: return Pcd->Get8(Number);
    case EFI_PCD_TYPE_16: return Pcd->Get16(Number);
    case EFI_PCD_TYPE_32: return Pcd->Get32(Number);
    case EFI_PCD_TYPE_64: return Pcd->Get64(Number);
    case EFI_PCD_TYPE_BOOL: return Pcd->GetBool(Number);
    default: return (UINTN)Pcd->GetPtr(Number);
  }
}

static UINT64 ReadInSpace(EFI_PCD_TYPE Type, UINTN Ex) {
  switch (Type) {
    case EFI_PCD_TYPE_8: return Pcd->Get8InSpace(&BoardSpace, Ex);
    case EFI_PCD_TYPE_16: return Pcd->Get16InSpace(&BoardSpace, Ex);
    case EFI_PCD_TYPE_32: return Pcd->Get32InSpace(&BoardSpace, Ex);
    case EFI_PCD_TYPE_64: return Pcd->Get64InSpace(&BoardSpace, Ex);
    case EFI_PCD_TYPE_BOOL: return Pcd->GetBoolInSpace(&BoardSpace, Ex);
    default: return (UINTN)Pcd->GetPtrInSpace(&BoardSpace, Ex);
  }
}

// Bytes, then as text when they hold printable UCS-2 or ASCII up to a NUL.
static VOID PutPointerValue(const UINT8 *Bytes, UINTN Size) {
  PutBytes(Bytes, Size, 8);
  for (UINTN Step = 2; Step >= 1; Step--) {
    UINTN Index = 0;
    while (Index + Step <= Size && Bytes[Index] >= 0x20 && Bytes[Index] < 0x7F &&
           (Step == 1 || Bytes[Index + 1] == 0)) {
      Index += Step;
    }
    if (Index > 0 && (Index + Step > Size || Bytes[Index] == 0)) {
      PutText(Step == 1 ? " \"" : " u\"");
      for (UINTN At = 0; At < Index; At += Step) {
        CHAR8 Text[2] = {(CHAR8)Bytes[At], 0};
        PutText(Text);
      }
      PutText("\"");
      return;
    }
  }
}

// FALSE when a token read by number and by (GUID, Ex number) differs.
static BOOLEAN ReadToken(const SAMPLE_TOKEN *Token) {
  EFI_PCD_INFO Info;
  Begin();
  PutText("token ");
  PutDecimal(Token->Number);
  // An Ex token's information is asked for by its (GUID, Ex number).
  EFI_STATUS Status =
      Token->Ex != 0 ? PcdInfo->GetInfoInSpace(&BoardSpace, Token->Ex, &Info) : PcdInfo->GetInfo(Token->Number, &Info);
  if (EFI_ERROR(Status) || Info.PcdType > EFI_PCD_TYPE_PTR) {
    PutText(": no information");
    EndLine();
    return FALSE;
  }
  PutText(" ");
  PutText(Info.PcdName != NULL ? Info.PcdName : "(unnamed)");
  PutText(" ");
  PutText(TypeNames[Info.PcdType]);
  PutText(" size ");
  PutDecimal(Info.PcdSize);
  PutText(" = ");
  if (Info.PcdName != NULL) {
    FreePool(Info.PcdName);
  }
  UINT64 Value = ReadByNumber(Info.PcdType, Token->Number);
  if (Token->Vpd) {
    PutText("at VPD address ");
    PutHex((UINTN)Pcd->GetPtr(Token->Number), 1);
  } else if (Info.PcdType == EFI_PCD_TYPE_PTR) {
    PutPointerValue((const UINT8 *)(UINTN)Value, Pcd->GetSize(Token->Number));
  } else {
    PutHex(Value, 1);
  }
  BOOLEAN Same = TRUE;
  if (Token->Ex != 0) {
    // Pointers compare as addresses: both names reach the same storage.
    UINT64 InSpace =
        Token->Vpd ? (UINTN)Pcd->GetPtrInSpace(&BoardSpace, Token->Ex) : ReadInSpace(Info.PcdType, Token->Ex);
    UINT64 ByNumber = Token->Vpd ? (UINTN)Pcd->GetPtr(Token->Number) : Value;
    Same = InSpace == ByNumber && Pcd->GetSizeInSpace(&BoardSpace, Token->Ex) == Pcd->GetSize(Token->Number);
    PutText(" | ex ");
    PutHex(Token->Ex, 1);
    PutText(Same ? ": same" : ": DIFFERENT");
  }
  EndLine();
  return Same;
}

static VOID PutStatus(const CHAR8 *What, EFI_STATUS Status) {
  Begin();
  PutText(What);
  PutText(": status ");
  PutHex(Status, 1);
}

// Writes and reads back: scalars by number and in space, pointers by number and in space.
static BOOLEAN WriteTokens() {
  PutStatus("Set32 token 8 = 100", Pcd->Set32(8, 100));
  PutText(", reads ");
  PutDecimal(Pcd->Get32(8));
  EndLine();
  PutStatus("Set64 token 3 = 0x1122334455667788", Pcd->Set64(3, 0x1122334455667788ULL));
  PutText(", reads ");
  PutHex(Pcd->Get64(3), 1);
  EndLine();
  PutStatus("SetBoolInSpace ex 0x14 = TRUE", Pcd->SetBoolInSpace(&BoardSpace, 0x14, TRUE));
  PutText(", token 14 reads ");
  PutHex(Pcd->GetBool(14), 1);
  EndLine();
  CHAR8 Name[] = "Board Nine";
  UINTN Size = sizeof(Name);
  PutStatus("SetPtr token 5 = \"Board Nine\"", Pcd->SetPtr(5, &Size, Name));
  PutText(", reads ");
  PutPointerValue((const UINT8 *)Pcd->GetPtr(5), Pcd->GetSize(5));
  EndLine();
  UINT8 Mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
  Size = sizeof(Mac);
  PutStatus("SetPtrInSpace ex 0x13 = AA BB CC DD EE 01", Pcd->SetPtrInSpace(&BoardSpace, 0x13, &Size, Mac));
  PutText(", token 13 reads ");
  PutBytes((const UINT8 *)Pcd->GetPtr(13), Pcd->GetSize(13), 8);
  EndLine();
  CHAR8 TooLong[40] = "a name longer than the token's 24 bytes";
  Size = sizeof(TooLong);
  EFI_STATUS Refused = Pcd->SetPtr(5, &Size, TooLong);
  PutStatus("SetPtr token 5 with 40 bytes", Refused);
  PutText(", reads ");
  PutPointerValue((const UINT8 *)Pcd->GetPtr(5), Pcd->GetSize(5));
  EndLine();
  return EFI_ERROR(Refused);
}

// Reads a whole variable through the firmware's GetVariable into Data.
static EFI_STATUS ReadVariable(const CHAR16 *Name, UINT8 *Data, UINTN *Size) {
  UINT32 Attributes = 0;
  return SystemTable->RuntimeServices->GetVariable((CHAR16 *)Name, &SetupVariables, &Attributes, Size, Data);
}

static VOID PutVariable(const CHAR16 *Name) {
  UINT8 Data[64];
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = ReadVariable(Name, Data, &Size);
  Begin();
  PutText("GetVariable ");
  PutText16(Name);
  PutText(": status ");
  PutHex(Status, 1);
  if (!EFI_ERROR(Status)) {
    PutText(", ");
    PutDecimal(Size);
    PutText(" bytes: ");
    PutBytes(Data, Size, 16);
  }
  EndLine();
}

static VOID WriteHiiTokens() {
  PutStatus("Set16InSpace ex 0x10 (HII) = 42", Pcd->Set16InSpace(&BoardSpace, 0x10, 42));
  PutText(", reads ");
  PutDecimal(Pcd->Get16(10));
  EndLine();
  PutVariable(u"SampleSetup");
  CHAR8 Language[] = "fr-FR";
  UINTN Size = sizeof(Language);
  PutStatus("SetPtrInSpace ex 0x11 (HII string) = \"fr-FR\"", Pcd->SetPtrInSpace(&BoardSpace, 0x11, &Size, Language));
  PutText(", reads ");
  PutPointerValue((const UINT8 *)Pcd->GetPtr(11), Pcd->GetSize(11));
  EndLine();
  PutVariable(u"SampleLang");
}

static UINTN CallbackRuns;
static UINTN CallbackToken;
static UINTN CallbackSize;
static UINT32 CallbackValue;
static BOOLEAN CallbackGuidRight;

static VOID EFIAPI OnSet(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  CallbackRuns++;
  CallbackGuidRight = Guid != NULL && CompareGuid(Guid, &BoardSpace);
  CallbackToken = Token;
  CallbackSize = Size;
  CallbackValue = Size == sizeof(UINT32) ? *(const UINT32 *)Data : 0;
}

static BOOLEAN CheckCallback() {
  PutStatus("CallbackOnSet ex 0x1", Pcd->CallbackOnSet(&BoardSpace, 0x1, OnSet));
  EndLine();
  Pcd->Set32InSpace(&BoardSpace, 0x1, 0x1234);
  Begin();
  PutText("callback ran ");
  PutDecimal(CallbackRuns);
  PutText(" time(s): ");
  PutText(CallbackGuidRight ? "board space" : "other space");
  PutText(", token ");
  PutHex(CallbackToken, 1);
  PutText(", size ");
  PutDecimal(CallbackSize);
  PutText(", value ");
  PutHex(CallbackValue, 1);
  PutText("; token 4 reads ");
  PutHex(Pcd->Get32(4), 1);
  EndLine();
  PutStatus("CancelCallback ex 0x1", Pcd->CancelCallback(&BoardSpace, 0x1, OnSet));
  UINTN Before = CallbackRuns;
  Pcd->Set32InSpace(&BoardSpace, 0x1, 0x4321);
  PutText(Before == CallbackRuns ? "; not run on the next set" : "; STILL RUN on the next set");
  EndLine();
  return CallbackRuns == 1 && CallbackGuidRight && CallbackValue == 0x1234;
}

static VOID PutSpaceName(const EFI_GUID *Space) {
  EFI_PCD_INFO Info;
  if (Space != NULL && !EFI_ERROR(PcdInfo->GetInfoInSpace(Space, 0, &Info)) && Info.PcdName != NULL) {
    PutText(" ");
    PutText(Info.PcdName);
    FreePool(Info.PcdName);
  }
}

// Every token space, starting with the default one, and the numbers of its tokens. A
// space none of whose tokens is an Ex token is not one: its tokens are in the default.
static UINTN EnumerateSpaces() {
  const EFI_GUID *Space = NULL;
  UINTN Spaces = 0;
  for (;;) {
    Begin();
    PutText("space ");
    if (Space == NULL) {
      PutText("(default)");
    } else {
      PutGuid(Space);
    }
    PutSpaceName(Space);
    PutText(":");
    UINTN Token = 0;
    while (Pcd->GetNextToken(Space, &Token) == EFI_SUCCESS && Token != 0) {
      PutText(" ");
      PutHex(Token, 1);
    }
    EndLine();
    Spaces++;
    if (Pcd->GetNextTokenSpace(&Space) != EFI_SUCCESS || Space == NULL) {
      return Spaces;
    }
  }
}

extern "C" EFI_STATUS EFIAPI ConfigCheckMain(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  EFI_GUID TokenGuid = PCD_TOKEN_PROTOCOL_GUID_INIT;
  EFI_GUID InfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT;
  if (EFI_ERROR(BootServices->LocateProtocol(&TokenGuid, NULL, (VOID **)&Pcd)) ||
      EFI_ERROR(BootServices->LocateProtocol(&InfoGuid, NULL, (VOID **)&PcdInfo))) {
    Begin();
    PutText("the configuration protocols are not installed");
    EndLine();
    return EFI_NOT_FOUND;
  }
  Begin();
  PutText("SKU ");
  PutHex(PcdInfo->GetSku(), 1);
  EndLine();
  BOOLEAN Passed = TRUE;
  for (const SAMPLE_TOKEN &Token : SampleTokens) {
    Passed = ReadToken(&Token) && Passed;
  }
  Passed = WriteTokens() && Passed;
  WriteHiiTokens();
  Passed = CheckCallback() && Passed;
  Passed = EnumerateSpaces() == 2 && Passed;
  Begin();
  PutText(Passed ? "passed" : "FAILED");
  EndLine();
  return Passed ? EFI_SUCCESS : EFI_ABORTED;
}
