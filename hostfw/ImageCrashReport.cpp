#include "hostfw/ImageCrashReport.h"

#include "hostfw/EbcVmStates.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace efihost {
namespace {

// The handler may only touch memory prepared before: fixed slots, filled in before the
// image they describe runs.
struct ImageRange {
  char Name[256];
  uintptr_t Base;
  size_t Size;
};
constexpr size_t kMaxImages = 64;
ImageRange Images[kMaxImages];
volatile sig_atomic_t ImageCount = 0;
int CrashExitCode = 0;
EbcFaultHook EbcHook = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// The main stack's highest address, found when the handlers go in: the bound of the scan
// for image addresses above a fault in efihost's own code.
uintptr_t StackTop = 0;
constexpr size_t kStackScanBytes = size_t{1} << 20;
struct sigaction Previous[std::size(kSignals)];

// Output built in a fixed buffer with write(2): no allocation, no stdio locks.
struct Line {
  char Text[512];
  size_t Length = 0;
  Line &Put(const char *More) {
    while (*More != 0 && Length < sizeof(Text) - 1) Text[Length++] = *More++;
    return *this;
  }
  Line &Hex(uint64_t Value) {
    char Digits[19] = "0x";
    int Count = 0;
    for (uint64_t Rest = Value; Count == 0 || Rest != 0; Rest >>= 4) Count++;
    for (int Index = 0; Index < Count; Index++)
      Digits[2 + Index] = "0123456789abcdef"[(Value >> (4 * (Count - 1 - Index))) & 0xF];
    Digits[2 + Count] = 0;
    return Put(Digits);
  }
  void Write() {
    Put("\n");
    for (size_t Done = 0; Done < Length;) {
      ssize_t Wrote = write(STDERR_FILENO, Text + Done, Length - Done);
      if (Wrote <= 0) return;
      Done += static_cast<size_t>(Wrote);
    }
  }
};

const char *SignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    default: return "SIGFPE";
  }
}

// Puts " NAME, NAME" for each image an address on the stack from Sp up points into,
// innermost first; false when there is none. The stack is read as raw words, redzones
// included, which the address sanitizer must not take for a fault.
__attribute__((no_sanitize("address"))) bool PutCallers(uintptr_t Sp, Line &Out) {
  if (StackTop == 0 || Sp >= StackTop) return false;
  Sp &= ~uintptr_t{7};
  uintptr_t End = StackTop - Sp < kStackScanBytes ? StackTop : Sp + kStackScanBytes;
  bool Seen[kMaxImages] = {};
  bool Any = false;
  for (uintptr_t At = Sp; At + 8 <= End; At += 8) {
    uintptr_t Word = *reinterpret_cast<const uintptr_t *>(At);
    for (sig_atomic_t Index = 0; Index < ImageCount; Index++) {
      if (Seen[Index] || Word < Images[Index].Base || Word - Images[Index].Base >= Images[Index].Size) continue;
      Seen[Index] = true;
      Out.Put(Any ? ", " : " ").Put(Images[Index].Name);
      Any = true;
    }
  }
  return Any;
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  const mcontext_t &Machine = static_cast<ucontext_t *>(Context)->uc_mcontext;
  uintptr_t Rip = static_cast<uintptr_t>(Machine.gregs[REG_RIP]);
  const ImageRange *Image = nullptr;
  for (sig_atomic_t Index = 0; Index < ImageCount; Index++) {
    if (Rip >= Images[Index].Base && Rip - Images[Index].Base < Images[Index].Size) Image = &Images[Index];
  }
  if (Image == nullptr && Info->si_code > 0) {
    // efihost's own code, serving an image's call with an address the image gave (a
    // string at 0x10, a pointer never relocated): the images whose addresses the stack
    // holds above the fault, innermost first, are the callers; the VM's frames hold the
    // Ip of the EBC code it runs, so an EBC caller shows behind the interpreter's image.
    Line Callers;
    Callers.Put("efihost: ").Put(SignalName(Signal)).Put(" in efihost's own code (rip ").Hex(Rip);
    Callers.Put("), faulting address ").Hex(reinterpret_cast<uintptr_t>(Info->si_addr));
    Callers.Put(", serving a call from image");
    if (PutCallers(static_cast<uintptr_t>(Machine.gregs[REG_RSP]), Callers)) {
      Callers.Text[Callers.Length] = 0;
      if (EbcHook != nullptr)
        EbcHook(SignalName(Signal), reinterpret_cast<uintptr_t>(Info->si_addr), Rip,
                static_cast<uintptr_t>(Machine.gregs[REG_RSP]), true, Callers.Text);
      std::fflush(stdout);
      Callers.Write();
      _exit(CrashExitCode);
    }
  }
  if (Image == nullptr) {
    // Not image code: give the fault to whoever handled it before. A fault returns to
    // the instruction and is raised again there; a sent signal is sent again.
    for (size_t Index = 0; Index < std::size(kSignals); Index++) {
      if (kSignals[Index] == Signal) sigaction(Signal, &Previous[Index], nullptr);
    }
    if (Info->si_code <= 0) raise(Signal);
    return;
  }
  if (EbcHook != nullptr && Info->si_code > 0) {
    EbcHook(SignalName(Signal), reinterpret_cast<uintptr_t>(Info->si_addr), Rip,
            static_cast<uintptr_t>(Machine.gregs[REG_RSP]), false, "");
  }
  // Console text the image wrote before the fault comes first, as it would have.
  std::fflush(stdout);
  Line()
      .Put("efihost: ")
      .Put(SignalName(Signal))
      .Put(" in image ")
      .Put(Image->Name)
      .Put(" at offset ")
      .Hex(Rip - Image->Base)
      .Put(" (rip ")
      .Hex(Rip)
      .Put("), faulting address ")
      .Hex(reinterpret_cast<uintptr_t>(Info->si_addr))
      .Write();
  static const struct {
    const char *Name;
    int Index;
  } kRegisters[] = {
      {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
      {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
      {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},
  };
  for (size_t First = 0; First < std::size(kRegisters); First += 6) {
    Line Registers;
    Registers.Put("efihost:");
    for (size_t Index = First; Index < First + 6; Index++) {
      Registers.Put(" ")
          .Put(kRegisters[Index].Name)
          .Put("=")
          .Hex(static_cast<uint64_t>(Machine.gregs[kRegisters[Index].Index]));
    }
    Registers.Write();
  }
  _exit(CrashExitCode);
}

}  // namespace

void InstallImageCrashReport(int ExitCode) {
  CrashExitCode = ExitCode;
  // Large enough for the sanitizers' own reports, which run on this stack too.
  static constexpr size_t kStackSize = 256 * 1024;
  static char Stack[kStackSize];
  stack_t Alternate{};
  Alternate.ss_sp = Stack;
  Alternate.ss_size = kStackSize;
  sigaltstack(&Alternate, nullptr);
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (size_t Index = 0; Index < std::size(kSignals); Index++) sigaction(kSignals[Index], &Action, &Previous[Index]);
  StackTop = hostfw::MainStackTop();
}

void SetEbcFaultHook(EbcFaultHook Hook) { EbcHook = Hook; }

void NoteImageRange(const std::string &Name, const uint8_t *Base, size_t Size) {
  if (ImageCount >= static_cast<sig_atomic_t>(kMaxImages)) return;
  ImageRange &Slot = Images[ImageCount];
  std::snprintf(Slot.Name, sizeof(Slot.Name), "%s", Name.c_str());
  Slot.Base = reinterpret_cast<uintptr_t>(Base);
  Slot.Size = Size;
  ImageCount = ImageCount + 1;
}

}  // namespace efihost
