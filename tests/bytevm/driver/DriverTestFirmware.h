// A small boot-services table for host tests of the bytecode driver library: pool from
// the C library (code pool executable), TPL and timer calls recorded, and a fault
// injector that fails chosen allocations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"

namespace drivertest {

struct Firmware {
  // Allocation number N (0-based from Reset) fails when N is in FailAllocations.
  std::set<unsigned> FailAllocations;
  unsigned AllocationCount = 0;
  std::vector<void *> Live;         // pool blocks not yet freed
  std::vector<void *> FreedBlocks;  // in free order
  std::vector<EFI_TPL> RaisedTo;
  EFI_TPL Tpl = TPL_APPLICATION;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  EFI_STATUS SetTimerStatus = EFI_SUCCESS;
  struct {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
  } Event{};
  UINT64 TimerPeriod = 0;
  EFI_TIMER_DELAY TimerType = TimerCancel;
};

// The current fake; Install() points the driver globals at a fresh one.
extern Firmware *Current;
void Install();
void Uninstall();

}  // namespace drivertest
