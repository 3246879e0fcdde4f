// efihost --ebc-debug: the interactive EBC debugger on the terminal. It stops at the
// entry point of every EBC image, at breakpoints, after a step, on VM exceptions and
// processor faults in EBC code, and (with catch entry) at every entry through a thunk, and
// reads commands from standard input until one lets the program go on: step, next (over
// a CALL), continue, break and delete ADDR|LABEL, regs, x ADDR [N], dis [ADDR],
// set Rn VALUE, bt, info breakpoints, catch entry [off], quit, help (which describes each). An empty line repeats step
// or next. At the end of the input the debugger detaches and the program runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/DebugSupport.h"

namespace hostfw {

class EbcDebugSession;

class EbcDebugConsole {
 public:
  enum class Mode { Step, Next, Continue };

  EbcDebugConsole(EbcDebugSession &Session, std::FILE *In, std::FILE *Out) : Session(Session), In(In), Out(Out) {}

  // Reports the stop (Why, the place, the instruction) and runs commands until one
  // resumes; Context receives what `set` changes.
  void Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why);
  Mode Resume() const { return Current; }
  // After a step: true when Next has come back from the call it stepped over.
  bool NextDone(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
    return Current != Mode::Next || (Context.Ip == NextReturnIp && Context.R0 >= NextR0);
  }

 private:
  // One command; true when it resumes execution.
  bool Run(const std::string &Line, EFI_SYSTEM_CONTEXT_EBC &Context);
  void ShowPlace(const EFI_SYSTEM_CONTEXT_EBC &Context);
  void Dump(uint64_t Address, uint64_t Count);

  EbcDebugSession &Session;
  std::FILE *In;
  std::FILE *Out;
  Mode Current = Mode::Step;
  uint64_t NextReturnIp = 0;
  uint64_t NextR0 = 0;
  std::string LastResume;
};

}  // namespace hostfw
