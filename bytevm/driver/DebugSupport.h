// EFI_DEBUG_SUPPORT_PROTOCOL for the EBC instruction set: registration of the periodic and
// exception callbacks and the one-second timer that drives the periodic one.
#pragma once

#include "platform/DebugSupport.h"

// 10,000,000 units of 100 ns.
#define DEBUG_TIMER_PERIOD 10000000ULL

extern EFI_PERIODIC_CALLBACK PeriodicCallback;
extern EFI_EVENT DebugTimerEvent;

// Fills every empty exception slot with HaltOnException, then creates and starts the
// periodic timer. EFI_SUCCESS, or the status of the timer service that failed.
EFI_STATUS StartDebugSupport();

// The timer's notification: runs PeriodicCallback on the execution in progress, if both
// exist. Context is the address of RunningVmState.
VOID EFIAPI DebugTimerNotify(EFI_EVENT Event, VOID *Context);

// The protocol members, in protocol order. None examines This or ProcessorIndex.
EFI_STATUS EFIAPI GetMaximumProcessorIndex(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex);
EFI_STATUS EFIAPI RegisterPeriodicCallback(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                           EFI_PERIODIC_CALLBACK Callback);
EFI_STATUS EFIAPI RegisterExceptionCallback(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                            EFI_EXCEPTION_CALLBACK Callback, EFI_EXCEPTION_TYPE ExceptionType);
EFI_STATUS EFIAPI InvalidateInstructionCache(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex, VOID *Start,
                                             UINT64 Length);

// The protocol instance template that the driver start copies to pool.
extern const EFI_DEBUG_SUPPORT_PROTOCOL DebugSupportTemplate;
