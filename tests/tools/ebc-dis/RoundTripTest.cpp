// What the disassembler prints assembles back to the same bytes: every example image as
// a whole, and each opcode with every modifier pair and operand byte (with three fillings
// of the fields after them) that it prints as an instruction.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bytevm/engine/OpcodeList.h"
#include "tools/ebc-as/EbcAssembler.h"
#include "tools/ebc-dis/EbcDisassembler.h"
#include "tools/ebc-dis/Listing.h"
#include "tools/ebc-image/EbcImageWriter.h"
#include "tools/host-support/EbcSymbols.h"
#include "tools/host-support/FileReader.h"

namespace {

std::string FirstDiagnostics(const ebcasm::Assembly &A) {
  std::string Text;
  for (size_t Index = 0; Index < A.Diagnostics.size() && Index < 5; Index++) Text += A.Diagnostics[Index].Text() + "\n";
  return Text;
}

TEST(EbcRoundTripTest, ExampleImagesAssembleBackToTheSameImage) {
  // FASMG_HELLO_IMAGE: assembled from the fasmg package's syntax, listed in ours.
  const char *Images[] = {EBC_HELLO_IMAGE, EBC_PCD_READ_IMAGE,  EBC_CRC_IMAGE,    EBC_FAULT_IMAGE,
                          EBC_SPIN_IMAGE,  EBC_ZERO_FILL_IMAGE, FASMG_HELLO_IMAGE};
  for (const char *Path : Images) {
    hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, "a PE image");
    ASSERT_TRUE(File) << File.Error;
    std::string Source, Error;
    ASSERT_TRUE(ebcdis::DisassembleFile(File.Bytes, Path, {}, Source, Error)) << Error;
    ebcasm::Assembly A = ebcasm::Assemble(Source, "listing.s");
    ASSERT_TRUE(A.Ok()) << Path << "\n" << FirstDiagnostics(A) << Source;
    EXPECT_EQ(ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiApplication), File.Bytes) << Path << "\n" << Source;
  }
}

// With the symbols map of a C program the functions and data keep their names as labels,
// and the listing still assembles back to the same image.
TEST(EbcRoundTripTest, AListingNamedFromTheMapAssemblesBackToTheSameImage) {
  hostsupport::FileContents File = hostsupport::ReadFile(BUG_DRIVER_IMAGE, hostsupport::kPeImageLimit, "a PE image");
  hostsupport::FileContents MapFile = hostsupport::ReadFile(BUG_DRIVER_MAP, hostsupport::kPeImageLimit, "a map");
  ASSERT_TRUE(File && MapFile) << File.Error << MapFile.Error;
  hostsupport::EbcSymbolMap Map;
  std::string Error, Warning;
  ASSERT_TRUE(hostsupport::ParseEbcSymbols({reinterpret_cast<const char *>(MapFile.Bytes.data()), MapFile.Bytes.size()},
                                           BUG_DRIVER_MAP, Map, Error))
      << Error;
  EXPECT_EQ(hostsupport::CheckMapIdentity(Map, "map", "image", File.Bytes, Warning), "");
  ebcdis::ListingOptions Options;
  for (const hostsupport::EbcSymbol &S : Map.Symbols) Options.Names.emplace(S.Rva, S.Name);
  std::string Source;
  ASSERT_TRUE(ebcdis::DisassembleFile(File.Bytes, BUG_DRIVER_IMAGE, Options, Source, Error)) << Error;
  for (const char *Line : {"\nReadThrough:\n", "\nFillTable:\n", "\nBugs:\n", "    MOVRELd R1, Divide "}) {
    EXPECT_NE(Source.find(Line), std::string::npos) << Line << "\n" << Source;
  }
  EXPECT_EQ(Source.find("L_032C"), std::string::npos) << "ReadThrough's address keeps its name\n" << Source;
  ebcasm::Assembly A = ebcasm::Assemble(Source, "listing.s");
  ASSERT_TRUE(A.Ok()) << FirstDiagnostics(A) << Source;
  EXPECT_EQ(ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiBootServiceDriver), File.Bytes) << Source;
}

TEST(EbcRoundTripTest, ReservedSpaceAssemblesBackToTheSameImage) {
  // With data and without: the zero fill starts 32 bytes into .data either way.
  const char *Sources[] = {
      "Main: MOVI R1, Buffer\n  RET\n.data\nAt: dq Tail + 4\n  db 1, 2, 3\n.bss\nFlag: rb 3\n  align 8\n"
      "Buffer: rq 100000\nTail: rd 5\n",
      "Main: MOVI R1, Buffer\n  RET\n.bss\nBuffer: rb 65536\n"};
  for (const char *Text : Sources) {
    ebcasm::Assembly Original = ebcasm::Assemble(Text, "r.s");
    ASSERT_TRUE(Original.Ok()) << FirstDiagnostics(Original);
    std::vector<uint8_t> Image = ebcasm::ImageBytes(Original, ebcimage::kSubsystemEfiApplication);
    std::string Source, Error;
    ASSERT_TRUE(ebcdis::DisassembleFile(Image, "r.efi", {}, Source, Error)) << Error;
    EXPECT_NE(Source.find("section '.bss' bss\n"), std::string::npos) << Source;
    ebcasm::Assembly Again = ebcasm::Assemble(Source, "listing.s");
    ASSERT_TRUE(Again.Ok()) << FirstDiagnostics(Again) << Source;
    EXPECT_EQ(ebcasm::ImageBytes(Again, ebcimage::kSubsystemEfiApplication), Image) << Source;
  }
}

constexpr EBC_LAYOUT Layouts[64] = {
#define EBC_ROUND_TRIP_LAYOUT(Opcode, Mnemonic, Executor, Layout, Size) Layout,
    EBC_OPCODE_LIST(EBC_ROUND_TRIP_LAYOUT)
#undef EBC_ROUND_TRIP_LAYOUT
};

TEST(EbcRoundTripTest, EveryFormOfEveryOpcodeAssemblesBackToItsBytes) {
  // Zero fields (every index (+0,+0), every immediate 0), then fields whose natural
  // indexes have a width of 1 and units and constants, then ones with the sign bit.
  const std::vector<uint8_t> Fills[] = {
      std::vector<uint8_t>(16, 0),
      {0x05, 0x10, 0x00, 0x10, 0x05, 0x10, 0x00, 0x10, 0x05, 0x10, 0x00, 0x10, 0x05, 0x10, 0x00, 0x10},
      {0x03, 0x90, 0x03, 0x90, 0x07, 0x00, 0x00, 0x90, 0x07, 0x00, 0x00, 0x90, 0x02, 0x00, 0x00, 0x90},
      // index fields no assembler would choose: a wide width field, -0, units over the width field
      {0x01, 0x20, 0x00, 0x80, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00},
      {0xFF, 0x7F, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00},
  };
  std::vector<uint8_t> Code;
  std::set<std::vector<uint8_t>> Seen;
  std::set<unsigned> Covered;
  std::vector<std::string> Unwritten;
  std::string Source = "section '.text' code\n";
  std::vector<std::pair<size_t, std::string>> Lines;  // code offset, text
  for (unsigned O = 0; O < 256; O++) {
    for (unsigned P = 0; P < 256; P++) {
      for (const std::vector<uint8_t> &Fill : Fills) {
        std::vector<uint8_t> Bytes = {static_cast<uint8_t>(O), static_cast<uint8_t>(P)};
        Bytes.insert(Bytes.end(), Fill.begin(), Fill.end());
        ebcdis::Instruction First = ebcdis::Decode(Bytes, 0);
        if (!First.Valid) continue;
        // Every encoding the VM runs has a text, but for a jump to an odd target, where it faults.
        if (!First.Canonical) {
          if (First.Note.find("odd jump") == std::string::npos && Unwritten.size() < 8) {
            Unwritten.push_back(ebcdis::FormatDb(First.Bytes) + ": " + First.Note);
          }
          continue;
        }
        if (!Seen.insert(First.Bytes).second) continue;
        // Decoded again where it lands, so that $-relative targets hold there.
        ebcdis::Instruction I = ebcdis::Decode(First.Bytes, Code.size());
        Lines.emplace_back(Code.size(), I.Text());
        Source += "    " + I.Text() + "\n";
        Code.insert(Code.end(), I.Bytes.begin(), I.Bytes.end());
        Covered.insert(O & 0x3F);
      }
    }
  }
  for (const std::string &Form : Unwritten) ADD_FAILURE() << "run by the VM, printed as data: " << Form;
  ebcasm::Options Raw;
  Raw.Raw = true;
  ebcasm::Assembly A = ebcasm::Assemble(Source, "forms.s", Raw);
  ASSERT_TRUE(A.Ok()) << FirstDiagnostics(A);
  EXPECT_TRUE(A.Warnings.empty()) << A.Warnings[0].Text();
  std::vector<uint8_t> Assembled = ebcasm::RawBytes(A);
  if (Assembled != Code) {
    size_t Index = 0;
    while (Index < Assembled.size() && Index < Code.size() && Assembled[Index] == Code[Index]) Index++;
    std::string Line;
    for (const auto &[Offset, Text] : Lines) {
      if (Offset <= Index) Line = Text;
    }
    char Got[64];
    std::snprintf(Got, sizeof(Got), " (assembled 0x%02X, expected 0x%02X)",
                  Index < Assembled.size() ? Assembled[Index] : 0, Index < Code.size() ? Code[Index] : 0);
    FAIL() << "first difference at offset " << Index << ", in: " << Line << Got;
  }
  for (unsigned Opcode = 0; Opcode < 64; Opcode++) {
    EXPECT_EQ(Covered.count(Opcode) != 0, Layouts[Opcode] != EbcLayoutNone) << "opcode " << Opcode;
  }
  std::printf("%zu distinct instruction forms assembled back to their bytes\n", Lines.size());
}

}  // namespace
