// A tiny boot-service driver that proves the loader and the services on a real image:
// pool (data and executable code pool), TPL and deferred notification, a periodic timer,
// protocol installation, its own RAW section, a GUID HOB, variables and ConOut.
#include "base/BaseLib.h"
#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/HobList.h"
#include "platform/LoadedImage.h"
#include "platform/OwnSection.h"
#include "platform/Pool.h"
#include "platform/VariableWriteLock.h"
#include "tests/hostfw/smoke/SmokeProtocol.h"

static EFI_GUID SmokeProtocolGuid = SMOKE_PROTOCOL_GUID_INIT;
static const EFI_GUID SmokeHobGuid = SMOKE_HOB_GUID_INIT;
static EFI_GUID VariableWriteLockGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;
static SMOKE_PROTOCOL *Smoke;
// Beyond the shared entry globals: the runtime services and the HOB list, from the
// system table at entry.
static EFI_RUNTIME_SERVICES *RuntimeServices;
static VOID *HobList;

// mov eax, 42; ret
static const UINT8 ReturnFortyTwo[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};

static VOID EFIAPI OnSignal(EFI_EVENT Event, VOID *Context) {
  SMOKE_PROTOCOL *Record = (SMOKE_PROTOCOL *)Context;
  Record->NotifyCount++;
  EFI_TPL Level = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(Level);
  Record->TplInNotify = Level;
}

static VOID EFIAPI OnTimer(EFI_EVENT Event, VOID *Context) { ((SMOKE_PROTOCOL *)Context)->TimerCount++; }

// The notification functions are reached through a table, as a driver's protocol tables
// are, so that the image carries base relocations for the loader to apply.
static EFI_EVENT_NOTIFY const volatile NotifyTable[] = {
    OnSignal,
    OnTimer,
};

static VOID ExercisePool(SMOKE_PROTOCOL *Record) {
  VOID *Data = AllocatePool(40);
  Record->DataPoolAligned = Data != NULL && ((UINTN)Data & 7) == 0;
  FreePool(Data);
  UINT8 *Code = (UINT8 *)AllocatePoolOfType(EfiBootServicesCode, sizeof(ReturnFortyTwo));
  if (Code != NULL) {
    CopyMem(Code, ReturnFortyTwo, sizeof(ReturnFortyTwo));
    Record->CodePoolResult = ((UINT32(EFIAPI *)())Code)();
    FreePool(Code);
  }
}

static VOID ExerciseEvents(SMOKE_PROTOCOL *Record) {
  EFI_EVENT Signal = NULL;
  BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyTable[0], Record, &Signal);
  Record->TplBeforeRaise = BootServices->RaiseTPL(TPL_NOTIFY);
  BootServices->SignalEvent(Signal);
  Record->NotifyDeferred = Record->NotifyCount == 0;
  BootServices->RestoreTPL(Record->TplBeforeRaise);
  BootServices->CloseEvent(Signal);

  EFI_EVENT Timer = NULL;
  BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyTable[1], Record, &Timer);
  BootServices->SetTimer(Timer, TimerPeriodic, 10000000);
}

static VOID ReadPlatformData(SMOKE_PROTOCOL *Record) {
  UINTN Size = 0;
  Record->SectionStatus = ReadOwnSection(EFI_SECTION_RAW, 0, &Record->Section, &Size);
  Record->SectionSize = Size;
  EFI_HOB_GUID_TYPE *Hob = FindGuidHob(HobList, &SmokeHobGuid);
  if (Hob != NULL) {
    Record->HobDataSize = Hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
    const UINT8 *Data = (const UINT8 *)GuidHobData(Hob);
    for (UINTN Index = 0; Index < Record->HobDataSize; Index++) {
      Record->HobDataSum += Data[Index];
    }
  }
}

// The smoke HOB's first four bytes can ask for a failure (SMOKE_COMMAND_*), to exercise
// the loader's Exit and the runner's exit codes.
static EFI_STATUS Verdict(const SMOKE_PROTOCOL *Record) {
  EFI_HOB_GUID_TYPE *Hob = FindGuidHob(HobList, &SmokeHobGuid);
  if (Hob == NULL || Record->HobDataSize < 4) {
    return EFI_SUCCESS;
  }
  UINT32 Command = ReadUnaligned32(GuidHobData(Hob));
  if (Command == SMOKE_COMMAND_HANG) {
    for (;;) {
      BootServices->Stall(1000);
    }
  }
  if (Command == SMOKE_COMMAND_EXIT) {
    BootServices->Exit(ImageHandle, EFI_NOT_READY, 0, NULL);
  }
  // Volatile operands keep the compiler from folding the faults away.
  volatile UINTN FaultAddress = 0x18;
  volatile UINT32 Zero = 0;
  if (Command == SMOKE_COMMAND_SEGV) {
    *(volatile UINT32 *)FaultAddress = 0;
  }
  if (Command == SMOKE_COMMAND_DIV0) {
    volatile UINT32 Quotient = Record->HobDataSum / Zero;
    (VOID) Quotient;
  }
  if (Command == SMOKE_COMMAND_TRAP) {
    __builtin_trap();
  }
  return Command == SMOKE_COMMAND_FAIL ? EFI_ABORTED : EFI_SUCCESS;
}

static VOID Print(const CHAR16 *Text) { SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)Text); }

// Names the load options, and the first data byte of the RAW section and of each PEI
// database HOB, on ConOut, so that a runner's placement of them can be checked.
static VOID ReportByte(const CHAR16 *Prefix, UINT8 Byte) {
  CHAR16 Line[32];
  UINTN Length = StrLen(Prefix);
  StrCpy(Line, Prefix);
  Line[Length] = Byte;
  Line[Length + 1] = u'\r';
  Line[Length + 2] = u'\n';
  Line[Length + 3] = 0;
  Print(Line);
}

static VOID ReportPlatformData(const SMOKE_PROTOCOL *Record) {
  static const EFI_GUID PeiDatabaseGuid = PEI_PCD_DB_HOB_GUID_INIT;
  static EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  BootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded);
  if (Loaded != NULL && Loaded->LoadOptionsSize != 0) {
    Print(u"smoke: options ");
    Print((const CHAR16 *)Loaded->LoadOptions);
    Print(u"\r\n");
  }
  if (Record->SectionStatus == EFI_SUCCESS && Record->SectionSize != 0) {
    ReportByte(u"smoke: section ", *(const UINT8 *)Record->Section);
  }
  for (EFI_HOB_GUID_TYPE *Hob = FindGuidHob(HobList, &PeiDatabaseGuid); Hob != NULL;
       Hob = FindGuidHob(NextHob(Hob), &PeiDatabaseGuid)) {
    if (Hob->Header.HobLength > sizeof(EFI_HOB_GUID_TYPE)) {
      ReportByte(u"smoke: PEI HOB ", *(const UINT8 *)GuidHobData(Hob));
    }
  }
}

static VOID CountStart(SMOKE_PROTOCOL *Record) {
  UINT32 Count = 0;
  UINTN Size = sizeof(Count);
  Record->GetVariableStatus =
      RuntimeServices->GetVariable((CHAR16 *)SMOKE_VARIABLE_NAME, &SmokeProtocolGuid, NULL, &Size, &Count);
  Record->StartCount = Count + 1;
  Record->SetVariableStatus = RuntimeServices->SetVariable((CHAR16 *)SMOKE_VARIABLE_NAME, &SmokeProtocolGuid,
                                                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                           sizeof(Record->StartCount), &Record->StartCount);
}

static VOID LockCounter(SMOKE_PROTOCOL *Record) {
  VARIABLE_WRITE_LOCK_PROTOCOL *Lock = NULL;
  Record->LockStatus = BootServices->LocateProtocol(&VariableWriteLockGuid, NULL, (VOID **)&Lock);
  if (Record->LockStatus == EFI_SUCCESS) {
    Record->LockStatus = Lock->LockVariable(Lock, (CHAR16 *)SMOKE_VARIABLE_NAME, &SmokeProtocolGuid);
    Print(u"smoke: locked " SMOKE_VARIABLE_NAME u"\r\n");
  }
}

extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  CaptureDriverGlobals(Handle, Table);
  RuntimeServices = Table->RuntimeServices;
  HobList = LookupHobList(Table);
  Smoke = (SMOKE_PROTOCOL *)AllocateZeroPool(sizeof(SMOKE_PROTOCOL));
  if (Smoke == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Smoke->Signature = SMOKE_SIGNATURE;
  ExercisePool(Smoke);
  ExerciseEvents(Smoke);
  ReadPlatformData(Smoke);
  ReportPlatformData(Smoke);
  CountStart(Smoke);
  LockCounter(Smoke);
  Print(u"smoke: started\r\n");
  EFI_HANDLE SmokeHandle = NULL;
  EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(&SmokeHandle, &SmokeProtocolGuid, Smoke, NULL);
  return Status != EFI_SUCCESS ? Status : Verdict(Smoke);
}
