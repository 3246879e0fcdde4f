/*
 * Routes every exception callback to the live test: the constructor fills the table with the
 * static Record, which finds the fixture through Current, so only one fixture can be alive at a
 * time.
 */
#include "tests/bytevm/engine/VmFixture.h"

#include <cstring>
#include <ostream>

VmTest *VmTest::Current = nullptr;

void PrintTo(const RaisedException &E, std::ostream *Out) {
  *Out << "{type " << E.Type << (E.Stopping ? ", stopping" : ", continuing") << "}";
}

VmTest::VmTest() : Stack(kStackBytes / 8, 0), Code(kCodeBytes, 0), Data(512, 0) {
  Current = this;
  for (auto &Entry : ExceptionCallbackTable) {
    Entry = Record;
  }
}

VmTest::~VmTest() {
  for (auto &Entry : ExceptionCallbackTable) {
    Entry = nullptr;
  }
  Current = nullptr;
}

void VmTest::Load(const ebc::Program &P, size_t Offset) {
  std::vector<uint8_t> Bytes = P.Finish();
  EXPECT_LE(Offset + Bytes.size(), Code.size());
  std::memcpy(Code.data() + Offset, Bytes.data(), Bytes.size());

  ebc::PrepareEntryFrame(State, Stack, CodeAddress(Offset));
}

VOID EFIAPI VmTest::Record(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  // RunningVmState is tested first because a callback can come while it is null, as in the outer
  // run after a nested one ends.
  bool Stopping = RunningVmState != nullptr && (RunningVmState->RunControl & RUN_STOP) != 0;
  Current->Raised.push_back({Type, Stopping, Context.SystemContextEbc->Ip});
  if (Current->OnException) {
    Current->OnException(Type, *Context.SystemContextEbc);
  }
}
