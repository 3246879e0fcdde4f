// The debugger's C view of a stop, from the debug information of ebc-cc -g: the source
// line of an address, the text of source files, and C expressions over the stopped
// function's parameters, locals and the image's globals with their C types.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostfw/EbcImageRegistry.h"
#include "platform/DebugSupport.h"

namespace hostfw {

class EbcDebugSession;

// Where an address is in the C source.
struct SourcePlace {
  const RegisteredImage *Image = nullptr;
  const hostsupport::EbcFunctionRange *Function = nullptr;
  const hostsupport::EbcSourceRow *Row = nullptr;
  uint64_t RowStart = 0, RowEnd = 0;  // addresses
  std::string File;                   // the path
  std::string Text() const;           // "FILE:LINE" (the file's last part)
};

// A C value: in memory at Address (an lvalue), or Bits.
struct CValue {
  const hostsupport::EbcDebugInfo *Info = nullptr;
  unsigned Type = 0;  // 0 with Info null: a 64-bit number (registers, literals)
  bool InMemory = false;
  uint64_t Address = 0;
  uint64_t Bits = 0;
};

class EbcSourceView {
 public:
  explicit EbcSourceView(EbcDebugSession &Session) : Session(Session) {}

  std::optional<SourcePlace> PlaceOf(uint64_t Address) const;
  // Line N of File, or nullopt when the file cannot be read or is shorter.
  std::optional<std::string> SourceLine(const std::string &File, unsigned N);
  // The lowest address of the first line at or after Line of a file named File in any
  // loaded image with debug information.
  std::optional<uint64_t> LineAddress(const std::string &File, unsigned Line, std::string &Found) const;

  // Evaluates Expression at the stop Context; Error says why it cannot.
  std::optional<CValue> Evaluate(const std::string &Expression, const EFI_SYSTEM_CONTEXT_EBC &Context,
                                 std::string &Error);
  // The value as the debugger prints it ("{Key = 1, Value = 3}", "(ENTRY *) 0x...").
  std::string Format(const CValue &V, char Radix = 0);
  // The value's bits as a number (a pointer, an integer, an array's address).
  std::optional<uint64_t> Number(const CValue &V);
  // Writes Number into the lvalue V; false when it is none or the memory cannot be written.
  bool Assign(const CValue &V, uint64_t Number);
  // "NAME = VALUE" lines of the parameters (Params) or locals of the stopped function.
  std::vector<std::string> Variables(const EFI_SYSTEM_CONTEXT_EBC &Context, bool Params);
  // "NAME=VALUE, ..." of the parameters, for a frame line.
  std::string Arguments(const EFI_SYSTEM_CONTEXT_EBC &Context);
  std::string TypeName(const hostsupport::EbcDebugInfo *Info, unsigned Type) const;

 private:
  // R0 as it is once the frame is set up, at the stop.
  uint64_t FrameBase(const SourcePlace &P, const EFI_SYSTEM_CONTEXT_EBC &Context) const;
  std::optional<CValue> Variable(const hostsupport::EbcVariable &V, const SourcePlace &P,
                                 const EFI_SYSTEM_CONTEXT_EBC &Context);
  std::string FormatAt(const hostsupport::EbcDebugInfo *Info, unsigned Type, uint64_t Address, char Radix,
                       unsigned Depth);
  std::string FormatInteger(const hostsupport::EbcType *T, uint64_t Bits, char Radix) const;

  EbcDebugSession &Session;
  std::map<std::string, std::vector<std::string>> Files;
};

}  // namespace hostfw
