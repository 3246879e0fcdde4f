/*
 * Turns a fault in EBC code into report text. The registers come as a debug-support context, which
 * ContextOf can make from an interpreter record, and the frame addresses come from EbcCallStack.
 * FormatEbcFault looks these addresses up in the process-wide image registry for names, RVAs and
 * source lines, and disassembles the instruction at Ip through ReadImageMemory, so that a wild Ip
 * gives a line saying so and not a second fault.
 */
#include "hostfw/EbcFaultReport.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostfw/EbcImageRegistry.h"
#include "hostfw/EbcVmStates.h"
#include "tools/ebc-dis/EbcDisassembler.h"

namespace hostfw {
namespace {

constexpr size_t kMostFrames = 64;
constexpr uint64_t kSingleStep = 2;  // Flags bit 1: the debugger's, not the program's

std::string Line(const char *Format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char *Format, ...) {
  // vsnprintf cuts the text at 255 characters, so a long name shortens its line but cannot overrun
  // the buffer; the prefix and the newline are added outside it and survive.
  char Text[256];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof(Text), Format, Args);
  va_end(Args);
  return std::string("efihost: ") + Text + "\n";
}

}  // namespace

bool ReadImageMemory(uint64_t Address, uint8_t *Out, size_t Size) {
  const RegisteredImage *Image = ImageRegistry().At(Address);
  // The first and the last byte must lie in one image that is still loaded, since a record stays
  // after its image is gone. Size must be at least 1 for the last byte to mean anything.
  if (Image == nullptr || Image->Unloaded || !Image->Contains(Address + Size - 1)) return false;
  std::memcpy(Out, reinterpret_cast<const void *>(Address), Size);
  return true;
}

EFI_SYSTEM_CONTEXT_EBC ContextOf(const EBC_VM_STATE &State) {
  EFI_SYSTEM_CONTEXT_EBC Context{};
  // One copy fills R0 to R7, which relies on the context holding them side by side in the order of
  // State.R.
  std::memcpy(&Context.R0, State.R, sizeof(State.R));
  Context.Flags = State.Flags;
  Context.Ip = State.Ip;
  return Context;
}

std::vector<uint64_t> EbcCallStack(const EBC_VM_STATE &State, bool &Entered) {
  uint64_t Returns[kMostFrames];
  size_t Count = EbcReturnAddresses(State, Returns, kMostFrames, Entered);
  // Ip goes first and up to kMostFrames return addresses follow, so the result has 1 to 65
  // entries.
  std::vector<uint64_t> Stack = {State.Ip};
  Stack.insert(Stack.end(), Returns, Returns + Count);
  return Stack;
}

std::string FormatEbcFault(const std::string &What, const EFI_SYSTEM_CONTEXT_EBC &Context,
                           const std::vector<uint64_t> &Stack, bool Entered) {
  const EbcImageRegistry &Registry = ImageRegistry();
  const RegisteredImage *Image = Registry.At(Context.Ip);
  std::string Out;
  if (Image == nullptr) {
    Out += Line("EBC fault: %s at Ip 0x%" PRIX64 ", in no image efihost loaded", What.c_str(), Context.Ip);
  } else {
    uint64_t Offset = 0;
    const EbcSymbol *Symbol = Registry.SymbolAt(Context.Ip, &Offset);
    std::string Function = Symbol == nullptr ? "" : " (" + Registry.Name(Context.Ip) + ")";
    Out += Line("EBC fault: %s in %s at RVA 0x%" PRIX64 "%s", What.c_str(), Image->Name.c_str(),
                Context.Ip - Image->Base, Function.c_str());
  }
  if (std::string Source = Registry.SourceLine(Context.Ip); !Source.empty())
    Out += Line("  source: %s", Source.c_str());
  ebcdis::MemoryReader Read = ReadImageMemory;
  ebcdis::AddressNamer Namer = [&Registry](const ebcdis::AddressQuery &Q) {
    std::string Text = Registry.Name(Q.Value);
    return Text.empty() && Q.Relative ? ebcdis::FormatHex(Q.Value) : Text;
  };
  ebcdis::Instruction I = ebcdis::Decode(Context.Ip, Read, Namer);
  Out += Line("  instruction: %016" PRIX64 "  %s", Context.Ip,
              I.Length() == 0 ? "(cannot be read)" : I.InstructionText().c_str());
  const uint64_t *R = &Context.R0;
  for (unsigned First = 0; First < 8; First += 4) {
    Out += Line("  R%u=%016" PRIX64 " R%u=%016" PRIX64 " R%u=%016" PRIX64 " R%u=%016" PRIX64, First, R[First],
                First + 1, R[First + 1], First + 2, R[First + 2], First + 3, R[First + 3]);
  }
  Out += Line("  Flags=%016" PRIX64 "  Ip=%016" PRIX64, Context.Flags & ~kSingleStep, Context.Ip);
  Out += Line("  EBC call stack:");
  for (size_t Index = 0; Index < Stack.size(); Index++) {
    std::string Name = Registry.Name(Stack[Index]);
    // A name that came from a symbols map gets the image and offset in parentheses; the fallback
    // name "FILE+0xN" already says both and is left alone.
    if (const RegisteredImage *In = Registry.At(Stack[Index]); In != nullptr && Name.rfind(In->Name + "+", 0) != 0) {
      char Place[48];
      std::snprintf(Place, sizeof(Place), "+0x%" PRIX64 ")", Stack[Index] - In->Base);
      Name += " (" + In->Name + Place;
    }
    // A return address is after its call, which may end the line before.
    if (std::string Source = Registry.SourceLine(Stack[Index] - (Index > 0)); !Source.empty()) Name += " at " + Source;
    Out += Line("    #%zu  %016" PRIX64 "  %s", Index, Stack[Index], Name.empty() ? "?" : Name.c_str());
  }
  if (Entered) Out += Line("  entered from native code through a thunk");
  return Out;
}

}  // namespace hostfw
