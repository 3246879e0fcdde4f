// efihost --ebc-debug: the interactive EBC debugger on the terminal. It stops at the
// entry point of every EBC image, at breakpoints, after a step, on VM exceptions and
// processor faults in EBC code, and (with catch entry) at every entry through a thunk, and
// reads commands from standard input until one lets the program go on: step, next (over
// a CALL), continue, break, tbreak, delete, disable and enable, frame, up and down, regs,
// x ADDR [N], dis [ADDR], set Rn VALUE, bt, info ..., catch entry [off], quit, help (which
// describes each). An empty line repeats step or next. At the end of the input the
// debugger detaches and the program runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostfw/EbcDebugSession.h"
#include "hostfw/EbcSourceView.h"

#include "platform/DebugSupport.h"

namespace hostfw {

class EbcDebugConsole {
 public:
  enum class Mode { Step, Next, Continue };

  EbcDebugConsole(EbcDebugSession &Session, std::FILE *In, std::FILE *Out)
      : Session(Session), In(In), Out(Out), View(Session) {}

  // Reports the stop (Why, the place, the instruction) and runs commands until one
  // resumes; Context receives what `set` changes.
  void Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why);
  Mode Resume() const { return Current; }
  // After each instruction run while stepping: whether the step (by instruction, by
  // source line, finish or until) is complete at Context.
  bool StepDone(const EFI_SYSTEM_CONTEXT_EBC &Context);

 private:
  // One command; true when it resumes execution.
  bool Run(const std::string &Line, EFI_SYSTEM_CONTEXT_EBC &Context);
  void ShowPlace(const EFI_SYSTEM_CONTEXT_EBC &Context);
  void Dump(uint64_t Address, uint64_t Count);
  // The source commands (list, print, info locals ...); true when Line was one.
  bool RunSource(const std::string &Command, const std::string &Rest, EFI_SYSTEM_CONTEXT_EBC &Context);
  void Examine(const std::string &Format, const std::string &Expression, const EFI_SYSTEM_CONTEXT_EBC &Context);
  void List(const std::string &File, unsigned Center);
  // Starts a step over Context's source line (Over: calls run whole; Until: not back).
  bool StartLineStep(const EFI_SYSTEM_CONTEXT_EBC &Context, bool Over, bool Until);
  // Steps over the call at Context.Ip when it is one.
  void OverCallAt(const EFI_SYSTEM_CONTEXT_EBC &Context);
  // The selected frame as a context: its Ip (the return address) and R0 (its frame base,
  // from the slot its CALL pushed); the other registers are those of the stop.
  EFI_SYSTEM_CONTEXT_EBC Selected(const EFI_SYSTEM_CONTEXT_EBC &Context) const;
  // "#N  IP  NAME at FILE:LINE" of Frames[Index].
  std::string FrameLine(const std::vector<EbcFrame> &Frames, size_t Index) const;
  bool SelectFrame(const EFI_SYSTEM_CONTEXT_EBC &Context, long long Index);
  // FILE:LINE, LINE (in the file shown last), ADDR or LABEL; nullopt (said) when none.
  std::optional<uint64_t> Location(const std::string &Text, EFI_SYSTEM_CONTEXT_EBC &Context);
  // break, tbreak, delete, disable, enable; true when Command was one of them.
  bool RunBreakpoint(const std::string &Command, const std::vector<std::string> &Args, EFI_SYSTEM_CONTEXT_EBC &Context);
  // The numbered breakpoints, without those the session no longer has (an unloaded image).
  void PruneBreakpoints();
  // info frame, line, symbol, source; true when Rest was one of them.
  bool RunInfo(const std::string &Rest, EFI_SYSTEM_CONTEXT_EBC &Context);

  EbcDebugSession &Session;
  std::FILE *In;
  std::FILE *Out;
  Mode Current = Mode::Step;
  enum class StepKind { Instruction, Line, Finish, Until, Location } Kind = StepKind::Instruction;
  uint64_t TargetIp = 0;                  // until/advance LOCATION
  bool AnyFrame = false;                  // advance: the location in any frame, until: this one or outer
  bool Over = false;                      // next: calls run whole
  uint64_t RangeStart = 0, RangeEnd = 0;  // the line being stepped
  uint64_t StartR0 = 0;
  uint64_t ReturnIp = 0, ReturnR0 = 0;  // a call being run whole (ReturnIp 0: none)
  uint64_t FinishIp = 0, FinishR0 = 0;
  std::string LastResume;
  EbcSourceView View;
  std::string ListFile;
  unsigned ListNext = 0;
  unsigned ValueNumber = 0;
  std::vector<std::string> Displays;
  size_t Frame = 0;  // the selected frame (0 at every stop)
  std::vector<EbcFrame> Frames;
  struct Breakpoint {
    unsigned Number = 0;
    uint64_t Address = 0;
    bool Enabled = true;
    bool Temporary = false;
  };
  std::vector<Breakpoint> Numbered;
  unsigned NextNumber = 1;
};

}  // namespace hostfw
