// The interruption soak of bytevm.efi: the real-time tick of the emulated firmware fires
// the driver's periodic debug timer asynchronously, in the middle of the VM loop, while
// EBC workloads run over and over. The periodic callback reads every register and writes
// it back unchanged; every workload's result must stay exact.
//   bytevm_soak [CALLBACKS [TICK_MICROSECONDS [TIME_LIMIT_SECONDS]]]
// Defaults: 1000000 callbacks, a tick every 20 us, at most 900 s. Exit status 0 when the
// callbacks were reached with every result exact.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "hostfw/Firmware.h"
#include "platform/DebugSupport.h"
#include "tests/robustness/BytevmWorkload.h"

namespace {

const EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;
const EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
const EFI_HANDLE EbcImage = (EFI_HANDLE)0x5050;
constexpr uint64_t kOneSecond = 10000000;  // each tick moves the clock one debug-timer period

volatile sig_atomic_t Callbacks;
volatile sig_atomic_t ChangedContexts;

// Runs in the tick's signal handler: a debugger that looks at every register and leaves
// each as it found it.
VOID EFIAPI ReadAndWriteBack(EFI_SYSTEM_CONTEXT Context) {
  EFI_SYSTEM_CONTEXT_EBC *Ebc = Context.SystemContextEbc;
  volatile UINT64 Saved[11] = {Ebc->R0, Ebc->R1, Ebc->R2,    Ebc->R3,           Ebc->R4, Ebc->R5,
                               Ebc->R6, Ebc->R7, Ebc->Flags, Ebc->ControlFlags, Ebc->Ip};
  Ebc->R0 = Saved[0];
  Ebc->R1 = Saved[1];
  Ebc->R2 = Saved[2];
  Ebc->R3 = Saved[3];
  Ebc->R4 = Saved[4];
  Ebc->R5 = Saved[5];
  Ebc->R6 = Saved[6];
  Ebc->R7 = Saved[7];
  Ebc->Flags = Saved[8];
  Ebc->ControlFlags = Saved[9];
  Ebc->Ip = Saved[10];
  if (Ebc->Ip == 0) ChangedContexts = ChangedContexts + 1;
  Callbacks = Callbacks + 1;
}

}  // namespace

int main(int Count, char **Arguments) {
  uint64_t Target = Count > 1 ? std::strtoull(Arguments[1], nullptr, 0) : 1000000;
  uint32_t TickMicroseconds = Count > 2 ? (uint32_t)std::strtoul(Arguments[2], nullptr, 0) : 20;
  double Limit = Count > 3 ? std::strtod(Arguments[3], nullptr) : 900;

  hostfw::Firmware Fw;
  hostfw::ImageLoad Load = Fw.LoadImageFile(BYTEVM_IMAGE_FILE);
  if (!Load) {
    std::fprintf(stderr, "bytevm_soak: %s\n", Load.Error.c_str());
    return 1;
  }
  if (Fw.StartImage(Load.Handle) != EFI_SUCCESS) {
    std::fprintf(stderr, "bytevm_soak: the driver did not start: %s\n", Fw.LastError().c_str());
    return 1;
  }
  auto *Ebc = (EFI_EBC_PROTOCOL *)Fw.LocateProtocol(EbcGuid);
  auto *Debug = (EFI_DEBUG_SUPPORT_PROTOCOL *)Fw.LocateProtocol(DebugSupportGuid);
  if (Ebc == nullptr || Debug == nullptr ||
      Debug->RegisterPeriodicCallback(Debug, 0, ReadAndWriteBack) != EFI_SUCCESS) {
    std::fprintf(stderr, "bytevm_soak: no debug support to register with\n");
    return 1;
  }

  robustness::CodeArena Arena;
  std::vector<robustness::Workload> Work = robustness::AddSoakWorkloads(Arena);
  robustness::CrossingWorkload Crossing = robustness::AddCrossingWorkload(Arena);
  std::vector<void *> Thunks;
  for (const robustness::Workload &W : Work) {
    void *Thunk = nullptr;
    if (Ebc->CreateThunk(Ebc, EbcImage, (void *)W.Entry, &Thunk) != EFI_SUCCESS) return 1;
    Thunks.push_back(Thunk);
  }
  const EFI_HANDLE CrossingImage = (EFI_HANDLE)0x6060;

  std::map<std::string, uint64_t> Runs;
  uint64_t Wrong = 0;
  auto Started = std::chrono::steady_clock::now();
  auto Elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count(); };
  Fw.SetRealTimeTick(true, TickMicroseconds, kOneSecond);
  while ((uint64_t)Callbacks < Target && Elapsed() < Limit) {
    for (size_t Index = 0; Index < Work.size(); Index++) {
      uint64_t Result = robustness::CallImageThunk(Thunks[Index], EbcImage, Fw.SystemTable());
      Runs[Work[Index].Name]++;
      if (Result != Work[Index].Expected) {
        Wrong++;
        std::fprintf(stderr, "bytevm_soak: %s returned 0x%llx, expected 0x%llx\n", Work[Index].Name.c_str(),
                     (unsigned long long)Result, (unsigned long long)Work[Index].Expected);
      }
    }
    // Thunk creation, a nested entry and UnloadImage under the tick as well.
    void *Thunk = nullptr;
    Crossing.Rearm();
    if (Ebc->CreateThunk(Ebc, CrossingImage, (void *)Crossing.Entry, &Thunk) == EFI_SUCCESS) {
      uint64_t Result = robustness::CallImageThunk(Thunk, CrossingImage, Fw.SystemTable());
      Runs["crossing"]++;
      if (Result != robustness::CrossingWorkload::kResult) {
        Wrong++;
        std::fprintf(stderr, "bytevm_soak: crossing returned 0x%llx\n", (unsigned long long)Result);
      }
      Ebc->UnloadImage(Ebc, CrossingImage);
    } else {
      Wrong++;
    }
  }
  Fw.SetRealTimeTick(false);

  std::printf("bytevm_soak: %llu periodic callbacks in %.1f s (tick every %u us)\n", (unsigned long long)Callbacks,
              Elapsed(), TickMicroseconds);
  for (const auto &[Name, Times] : Runs) std::printf("  %-14s %llu runs\n", Name.c_str(), (unsigned long long)Times);
  std::printf("  wrong results: %llu, callbacks that saw Ip 0: %llu, firmware failures: %zu\n",
              (unsigned long long)Wrong, (unsigned long long)ChangedContexts, Fw.Failures().size());
  bool Ok = Wrong == 0 && ChangedContexts == 0 && Fw.Failures().empty() && (uint64_t)Callbacks >= Target;
  std::printf("bytevm_soak: %s\n", Ok ? "PASS" : "FAIL");
  return Ok ? 0 : 1;
}
