// The record the smoke driver publishes: what each of its steps saw, for the test that
// loads it into hostfw to check.
#pragma once

#include "platform/Uefi.h"

// 6D1A3C52-0B7E-4F44-9C1E-5A7B2D9E4F10
#define SMOKE_PROTOCOL_GUID_INIT \
  { \
    0x6D1A3C52, 0x0B7E, 0x4F44, { 0x9C, 0x1E, 0x5A, 0x7B, 0x2D, 0x9E, 0x4F, 0x10 } \
  }
// 0E5F2B7A-83C1-4D6E-A2B4-1F9C8D7E6A50: the HOB the driver looks for.
#define SMOKE_HOB_GUID_INIT \
  { \
    0x0E5F2B7A, 0x83C1, 0x4D6E, { 0xA2, 0xB4, 0x1F, 0x9C, 0x8D, 0x7E, 0x6A, 0x50 } \
  }

#define SMOKE_SIGNATURE 0x5652444B4F4D53ULL  // "SMOKDRV"
// Name of the counter variable (vendor GUID SMOKE_PROTOCOL_GUID) that each start increments.
#define SMOKE_VARIABLE_NAME u"SmokeStarts"

// Commands in the first four bytes of the smoke HOB's data (little-endian "FAIL", "HANG",
// "EXIT"): end the start with EFI_ABORTED, never return, or leave through Exit with
// EFI_NOT_READY.
#define SMOKE_COMMAND_FAIL 0x4C494146U
#define SMOKE_COMMAND_HANG 0x474E4148U
#define SMOKE_COMMAND_EXIT 0x54495845U
// Faults raised in the image's own code, for the runner's crash report.
#define SMOKE_COMMAND_SEGV 0x56474553U  // a store to address 0x18
#define SMOKE_COMMAND_DIV0 0x30564944U  // an integer division by zero
#define SMOKE_COMMAND_TRAP 0x50415254U  // an undefined instruction (ud2)

struct SMOKE_PROTOCOL {
  UINT64 Signature;
  BOOLEAN DataPoolAligned;  // an 8-byte aligned data pool block came back
  BOOLEAN NotifyDeferred;   // a signal at TPL_NOTIFY left the TPL_CALLBACK notification waiting
  UINT8 Reserved[6];
  UINT64 CodePoolResult;     // what the code written into code pool returned (42)
  EFI_TPL TplBeforeRaise;    // RaiseTPL's result
  EFI_TPL TplInNotify;       // RaiseTPL(TPL_HIGH_LEVEL) inside the notification
  UINT32 NotifyCount;        // runs of the signal notification
  UINT32 TimerCount;         // runs of the 1 s periodic timer notification
  EFI_STATUS SectionStatus;  // ReadOwnSection's status
  VOID *Section;             // the RAW section data the volume allocated
  UINT64 SectionSize;
  UINT64 HobDataSize;            // data size of the smoke HOB (0 when absent)
  UINT32 HobDataSum;             // byte sum of its data
  UINT32 StartCount;             // the counter variable after this start
  EFI_STATUS GetVariableStatus;  // the first GetVariable of the counter
  EFI_STATUS SetVariableStatus;
  EFI_STATUS LockStatus;  // LockVariable of the counter, EFI_NOT_FOUND without a provider
};
static_assert(OFFSET_OF(SMOKE_PROTOCOL, CodePoolResult) == 16);
static_assert(OFFSET_OF(SMOKE_PROTOCOL, Section) == 56);
static_assert(sizeof(SMOKE_PROTOCOL) == 112);
