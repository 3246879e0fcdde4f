// A VM execution as the entry routine prepares it: a VM stack with its guard word and
// entry frame, code from the encoder, and every exception recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bytevm/driver/ExceptionDispatch.h"
#include "bytevm/engine/VmState.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tests/support/EbcVmFrame.h"

struct RaisedException {
  EFI_EXCEPTION_TYPE Type;
  bool Stopping;  // RUN_STOP was set when the callback ran: this or an earlier raise of the instruction was fatal
  uint64_t Ip;    // Ip the callback saw
  bool operator==(const RaisedException &Other) const { return Type == Other.Type && Stopping == Other.Stopping; }
};
void PrintTo(const RaisedException &E, std::ostream *Out);

using ebc::kReturnMarker;

class VmTest : public ::testing::Test {
 protected:
  static constexpr size_t kStackBytes = 64 * 1024;
  static constexpr size_t kCodeBytes = 4096;

  VmTest();
  ~VmTest() override;

  // Copies the program to CodeAddress(Offset) and builds the entry frame; Ip at the code.
  void Load(const ebc::Program &P, size_t Offset = 0);
  EFI_STATUS Run() { return RunVmLoop(&State); }
  EFI_STATUS Run(const ebc::Program &P, size_t Offset = 0) {
    Load(P, Offset);
    return Run();
  }

  uint64_t CodeAddress(size_t Offset = 0) const { return reinterpret_cast<uint64_t>(Code.data()) + Offset; }
  uint64_t DataAddress(size_t Offset = 0) const { return reinterpret_cast<uint64_t>(Data.data()) + Offset; }
  uint64_t GuardAddress() const { return State.StackGuardAddress; }
  uint64_t EntryR0() const { return State.ReturnSlotAddress; }
  template <typename T>
  T DataAt(size_t Offset) const {
    T Value;
    memcpy(&Value, Data.data() + Offset, sizeof(T));
    return Value;
  }
  template <typename T>
  void SetData(size_t Offset, T Value) {
    memcpy(Data.data() + Offset, &Value, sizeof(T));
  }

  // The 64-bit word at any host address (the VM stack, the code).
  static uint64_t WordAt(uint64_t Address) {
    uint64_t Value;
    memcpy(&Value, reinterpret_cast<const void *>(Address), 8);
    return Value;
  }
  static void SetWordAt(uint64_t Address, uint64_t Value) { memcpy(reinterpret_cast<void *>(Address), &Value, 8); }

  // Called after recording, with the context the callback may change.
  std::function<void(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &)> OnException;

  EBC_VM_STATE State{};
  std::vector<RaisedException> Raised;
  std::vector<uint64_t> Stack;
  std::vector<uint8_t> Code;
  std::vector<uint8_t> Data;

 private:
  static VOID EFIAPI Record(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context);
  static VmTest *Current;
};

inline RaisedException Stops(EFI_EXCEPTION_TYPE Type) { return {Type, true, 0}; }
inline RaisedException Continues(EFI_EXCEPTION_TYPE Type) { return {Type, false, 0}; }
