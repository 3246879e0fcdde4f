// The disassembler on arbitrary input. Byte 0 picks the mode: bit 0 set, the rest is raw
// code (at a base taken from the whole byte), and with bit 2 also set its listing goes
// through ebc-as again; bit 0 clear, the rest is a PE32+ file. The first offsets of raw
// code are also decoded one by one, through a reader that refuses every byte past the
// input. Findings: a sanitizer report, a read outside the input, an instruction longer
// than the 18 bytes EBC allows, a text that is empty, or an instruction that decodes
// differently when only its own bytes can be read, an instruction the VM runs that has no
// text (but a jump to an odd target, where the VM faults), or a listing of raw code that
// ebc-as does not assemble back to the same bytes, or assembles with a warning.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tools/ebc-as/EbcAssembler.h"
#include "tools/ebc-dis/EbcDisassembler.h"
#include "tools/ebc-dis/Listing.h"

namespace {

constexpr size_t kLongestInstruction = 18;  // MOVqq with two 64-bit indexes
constexpr size_t kOffsetsChecked = 32;      // the listing walks all of it; single decodes stop here

[[noreturn]] void Finding(const char *What, uint64_t Offset) {
  std::fprintf(stderr, "finding: %s at offset 0x%llx\n", What, static_cast<unsigned long long>(Offset));
  std::abort();
}

void CheckEachOffset(std::span<const uint8_t> Code, uint64_t Base) {
  for (size_t Offset = 0; Offset < Code.size() && Offset < kOffsetsChecked; Offset++) {
    uint64_t Address = Base + Offset;
    ebcdis::MemoryReader Read = [&](uint64_t At, uint8_t *Out, size_t Size) {
      if (At < Base || At - Base > Code.size() || Size > Code.size() - (At - Base)) return false;
      for (size_t Byte = 0; Byte < Size; Byte++) Out[Byte] = Code[At - Base + Byte];
      return true;
    };
    ebcdis::Instruction I = ebcdis::Decode(Address, Read);
    if (I.Length() == 0 || I.Length() > kLongestInstruction) Finding("instruction length out of range", Offset);
    if (I.Text().empty() || I.InstructionText().empty()) Finding("empty text", Offset);
    if (I.Valid && I.Mnemonic.empty()) Finding("valid instruction without a mnemonic", Offset);
    if (I.Valid && !I.Canonical && I.Note.find("odd jump") == std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", I.InstructionText().c_str(), I.Note.c_str());
      Finding("an instruction the VM runs without a text", Offset);
    }
    // The same instruction read from exactly its own bytes.
    ebcdis::Instruction Again = ebcdis::Decode(std::span<const uint8_t>(Code.data() + Offset, I.Length()), Address);
    if (Again.Bytes != I.Bytes || Again.Text() != I.Text() || Again.Valid != I.Valid) {
      Finding("instruction decodes differently from its own bytes", Offset);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  std::span<const uint8_t> File(Data + 1, Size - 1);
  ebcdis::ListingOptions Options;
  Options.Raw = (Data[0] & 1) != 0;
  Options.Bytes = (Data[0] & 2) != 0;
  if (Options.Raw) {
    // Bases near the top of the address space make targets and labels wrap.
    Options.Base =
        (Data[0] & 0x80) != 0 ? 0 - static_cast<uint64_t>(Data[0]) * 0x100 : static_cast<uint64_t>(Data[0]) << 12;
  }
  std::string Listing, Error;
  bool Ok = ebcdis::DisassembleFile(File, "input", Options, Listing, Error);
  if (!Ok && Error.empty()) Finding("refusal without a message", 0);
  if (Ok && Listing.empty()) Finding("empty listing", 0);
  if (Options.Raw) {
    CheckEachOffset(File, Options.Base);
    // Mode bit 2: the listing of raw code assembles back to the very bytes.
    if ((Data[0] & 4) == 0) return 0;
    ebcasm::Options Raw;
    Raw.Raw = true;
    ebcasm::Assembly A = ebcasm::Assemble(Listing, "listing.s", Raw);
    if (!A.Ok()) {
      std::fprintf(stderr, "%s\n%s", A.Diagnostics[0].Text().c_str(), Listing.c_str());
      Finding("the listing does not assemble", 0);
    }
    if (!A.Warnings.empty()) {
      std::fprintf(stderr, "%s\n%s", A.Warnings[0].Text().c_str(), Listing.c_str());
      Finding("the listing assembles with a warning", 0);
    }
    if (ebcasm::RawBytes(A) != std::vector<uint8_t>(File.begin(), File.end())) {
      std::fprintf(stderr, "%s", Listing.c_str());
      Finding("the listing assembles to other bytes", 0);
    }
  }
  return 0;
}
