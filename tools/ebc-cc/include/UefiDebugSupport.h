/* Debug Support for the EBC instruction set: the exception types, the register record
   a callback receives and the protocol that registers callbacks. */
#ifndef EBC_CC_UEFI_DEBUG_SUPPORT_H
#define EBC_CC_UEFI_DEBUG_SUPPORT_H

#include "Uefi.h"

/* 2755590C-6F3C-42FA-9EA4-A3BA543CDA25 */
#define EFI_DEBUG_SUPPORT_PROTOCOL_GUID \
  { \
    0x2755590C, 0x6F3C, 0x42FA, { 0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25 } \
  }

typedef enum { IsaIa32 = 0x014C, IsaX64 = 0x8664, IsaIpf = 0x0200, IsaEbc = 0x0EBC } EFI_INSTRUCTION_SET_ARCHITECTURE;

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
#define MAX_EBC_EXCEPTION EXCEPT_EBC_SINGLE_STEP

typedef struct EFI_SYSTEM_CONTEXT_EBC {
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
} EFI_SYSTEM_CONTEXT_EBC;
_Static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_EBC, Flags) == 64, "EBC system context");
_Static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_EBC, Ip) == 80, "EBC system context");
_Static_assert(sizeof(EFI_SYSTEM_CONTEXT_EBC) == 88, "EBC system context");

/* A union of pointers, one per architecture, passed by value: in a 64-bit argument slot
   the caller puts the pointer itself. ebc-cc passes unions by reference, so an EBC
   callback takes the EFI_SYSTEM_CONTEXT_EBC pointer as its parameter instead (and is
   cast to the callback type where it is registered). */
typedef union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_EBC *SystemContextEbc;
  VOID *SystemContextOther;
} EFI_SYSTEM_CONTEXT;
_Static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8, "system context");

typedef VOID(EFIAPI *EFI_PERIODIC_CALLBACK)(EFI_SYSTEM_CONTEXT SystemContext);
typedef VOID(EFIAPI *EFI_EXCEPTION_CALLBACK)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

typedef struct EFI_DEBUG_SUPPORT_PROTOCOL EFI_DEBUG_SUPPORT_PROTOCOL;
struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_STATUS(EFIAPI *GetMaximumProcessorIndex)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex);
  EFI_STATUS(EFIAPI *RegisterPeriodicCallback)
  (EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex, EFI_PERIODIC_CALLBACK PeriodicCallback);
  /* A null callback unregisters; a callback where one is registered (the firmware's
     default included) is refused with EFI_ALREADY_STARTED. */
  EFI_STATUS(EFIAPI *RegisterExceptionCallback)
  (EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex, EFI_EXCEPTION_CALLBACK ExceptionCallback,
   EFI_EXCEPTION_TYPE ExceptionType);
  EFI_STATUS(EFIAPI *InvalidateInstructionCache)
  (EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex, VOID *Start, UINT64 Length);
};
_Static_assert(OFFSET_OF(EFI_DEBUG_SUPPORT_PROTOCOL, GetMaximumProcessorIndex) == 8, "debug support");
_Static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40, "debug support");

#endif
