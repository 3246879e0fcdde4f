// EFI_DEBUG_SUPPORT_PROTOCOL and the EBC system context.
#pragma once

#include "platform/Uefi.h"

// 2755590C-6F3C-42FA-9EA4-A3BA543CDA25
#define EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT \
  { \
    0x2755590C, 0x6F3C, 0x42FA, { 0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25 } \
  }

// The fixed UINT32 base makes Isa four bytes wide in the protocol structure, whatever the compiler
// would choose for an enumeration.
enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 { IsaIa32 = 0x014C, IsaX64 = 0x8664, IsaIpf = 0x0200, IsaEbc = 0x0EBC };

typedef INTN EFI_EXCEPTION_TYPE;

#define EXCEPT_EBC_UNDEFINED 0
#define EXCEPT_EBC_DIVIDE_ERROR 1
#define EXCEPT_EBC_DEBUG 2
#define EXCEPT_EBC_BREAKPOINT 3
#define EXCEPT_EBC_OVERFLOW 4
#define EXCEPT_EBC_INVALID_OPCODE 5
#define EXCEPT_EBC_STACK_FAULT 6
#define EXCEPT_EBC_ALIGNMENT_CHECK 7
#define EXCEPT_EBC_INSTRUCTION_ENCODING 8
#define EXCEPT_EBC_BAD_BREAK 9
#define EXCEPT_EBC_SINGLE_STEP 10
// The highest exception number and not a count: a table indexed by exception type needs
// MAX_EBC_EXCEPTION + 1 entries, which is 11.
#define MAX_EBC_EXCEPTION EXCEPT_EBC_SINGLE_STEP

// Handlers and the code that fills this in share it through a pointer, so the order and width of
// the fields are a binary interface. Eight registers of 8 bytes put Flags at 64; Ip, the eleventh
// field, is at 80 and ends the structure at 88.
struct EFI_SYSTEM_CONTEXT_EBC {
  UINT64 R0;
  UINT64 R1;
  UINT64 R2;
  UINT64 R3;
  UINT64 R4;
  UINT64 R5;
  UINT64 R6;
  UINT64 R7;
  UINT64 Flags;
  UINT64 ControlFlags;
  UINT64 Ip;
};
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_EBC, Flags) == 64);
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_EBC, Ip) == 80);
static_assert(sizeof(EFI_SYSTEM_CONTEXT_EBC) == 88);

// The UEFI EFI_SYSTEM_CONTEXT is a union of pointers, one per architecture; only the
// EBC member is used here, so the union is a single pointer of the same size.
union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_EBC *SystemContextEbc;
  VOID *SystemContextOther;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

// The union is passed by value, but it holds a pointer: what a callback changes through it is
// changed in the caller's context.
typedef VOID(EFIAPI *EFI_PERIODIC_CALLBACK)(EFI_SYSTEM_CONTEXT SystemContext);
typedef VOID(EFIAPI *EFI_EXCEPTION_CALLBACK)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_DEBUG_SUPPORT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_GET_MAXIMUM_PROCESSOR_INDEX)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PERIODIC_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                           EFI_PERIODIC_CALLBACK PeriodicCallback);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_EXCEPTION_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                            EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                            EFI_EXCEPTION_TYPE ExceptionType);
typedef EFI_STATUS(EFIAPI *EFI_INVALIDATE_INSTRUCTION_CACHE)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                             VOID *Start, UINT64 Length);

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_GET_MAXIMUM_PROCESSOR_INDEX GetMaximumProcessorIndex;
  EFI_REGISTER_PERIODIC_CALLBACK RegisterPeriodicCallback;
  EFI_REGISTER_EXCEPTION_CALLBACK RegisterExceptionCallback;
  EFI_INVALIDATE_INSTRUCTION_CACHE InvalidateInstructionCache;
};
// The 4 bytes of Isa are followed by 4 of padding, since pointers are aligned to 8. Four pointers
// then give 8 + 32 = 40.
static_assert(OFFSET_OF(EFI_DEBUG_SUPPORT_PROTOCOL, GetMaximumProcessorIndex) == 8);
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);
