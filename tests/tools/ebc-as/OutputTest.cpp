// What an assembly is written as: an image the firmware loader accepts with its addresses
// relocated, the raw layout, the listing and the symbols map, and the ebc-as command.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostfw/Firmware.h"
#include "tools/host-support/Sha256.h"
#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"
#include "tests/tools/ebc-as/AssembleHelpers.h"

namespace {

// Follows assembled programs into the forms they are written in: image, raw bytes, listing and
// symbols map. This one small program serves the first three tests, so changing a line of it moves
// the expected addresses in all of them; kReserving plays that part for reserved space. Images are
// loaded through the host firmware and read back from mapped memory, which shows the relocated
// addresses. The last test runs the command itself and compares its file with what the library
// calls produce for the same text.
const char kProgram[] =
    "section '.text' code\n"
    "Helper:\n"
    "  RET\n"
    "Main:\n"
    "  MOVI R1, Message   ; relocated\n"
    "  JMP .done\n"
    ".done:\n"
    "  RET\n"
    "entry Main\n"
    "section '.data' data\n"
    "Message: du \"hi\", 0\n"
    "  align 8\n"
    "Back: dq Main + 2\n";

TEST(OutputTest, ImageLoadsWithEntryAndRelocatedAddresses) {
  ebcasm::Assembly A = ebcasm::Assemble(kProgram, "p.s");
  ASSERT_TRUE(A.Ok()) << A.Diagnostics[0].Text();
  std::vector<uint8_t> Bytes = ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiBootServiceDriver);
  // A second assembly of the same text must give identical bytes, so nothing that varies between
  // runs may enter the image.
  EXPECT_EQ(Bytes, ebcasm::ImageBytes(ebcasm::Assemble(kProgram, "p.s"), ebcimage::kSubsystemEfiBootServiceDriver));

  hostfw::Firmware Fw;
  hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "p");
  ASSERT_TRUE(Load) << Load.Error;
  const hostfw::ImageInfo &Info = *Fw.FindImage(Load.Handle);
  // 0x0EBC is the PE machine type of EFI byte code, and 11 below is the subsystem number of a boot
  // service driver.
  EXPECT_EQ(Info.Machine, 0x0EBC);
  EXPECT_EQ(Info.Subsystem, 11);
  uint32_t Text = ebcimage::SectionRva(A.Image, ebcimage::Section::Text);
  uint32_t Data = ebcimage::SectionRva(A.Image, ebcimage::Section::Data);
  // The entry is Main, two bytes in, because Helper's RET comes first; the entry directive
  // decides, not the start of the section.
  EXPECT_EQ(Info.AddressOfEntryPoint, Text + 2);
  // One for the MOVI immediate and one for the dq. The jump to .done is relative and needs none.
  EXPECT_EQ(Info.RelocationCount, 2u);
  // Copies the eight bytes out because a slot need not be aligned: the immediate lies at Text + 4.
  auto Slot = [&](uint32_t Rva) {
    uint64_t Value;
    std::memcpy(&Value, Info.MappedBase + Rva, 8);
    return Value;
  };
  uint64_t Base = reinterpret_cast<uint64_t>(Info.MappedBase);
  EXPECT_EQ(Slot(Text + 4), Base + Data);      // the MOVIqq immediate after Main's two bytes
  EXPECT_EQ(Slot(Data + 8), Base + Text + 4);  // dq Main + 2
}

TEST(OutputTest, ListingAndMapShowAddressesBytesAndChosenSizes) {
  ebcasm::Assembly A = ebcasm::Assemble(kProgram, "p.s");
  ASSERT_TRUE(A.Ok());
  // The map records the size and hash of the bytes it describes, so it needs the finished image as
  // well as the assembly.
  std::vector<uint8_t> Image = ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiApplication);
  // Local labels appear under their parent, as in Main.done. Message is at 1E0 although the code
  // ends at 1D0, because the data section starts at the next multiple of 32.
  EXPECT_EQ(ebcasm::FormatMap(A, Image),
            "# ebc-as symbols: RVA in the image, label\n"
            "# image " +
                std::to_string(Image.size()) + " sha256 " + hostsupport::Sha256Hex(Image) +
                "\n"
                "000001C0 Helper\n"
                "000001C2 Main\n"
                "000001CE Main.done\n"
                "000001E0 Message\n"
                "000001E8 Back\n");
  // Addresses appear as stored in the file, before loading: the MOVI immediate is the plain RVA
  // 1E0. A line holds eight bytes, so the ten-byte MOVIqq continues on a second one, and brackets
  // name the form chosen where the source left it open.
  EXPECT_EQ(ebcasm::FormatListing(A),
            "; ebc-as listing: ADDRESS (RVA in the image)  BYTES  SOURCE  ; [sizes chosen]\n"
            "; file p.s\n"
            "000001C0                           section '.text' code\n"
            "000001C0                           Helper:\n"
            "000001C0  04 00                      RET\n"
            "000001C2                           Main:\n"
            "000001C2  F7 31 E0 01 00 00 00 00    MOVI R1, Message   ; relocated  ; [MOVIqq]\n"
            "000001CA  00 00\n"
            "000001CC  02 00                      JMP .done  ; [JMP8]\n"
            "000001CE                           .done:\n"
            "000001CE  04 00                      RET\n"
            "000001D0                           entry Main\n"
            "000001D0                           section '.data' data\n"
            "000001E0  68 00 69 00 00 00        Message: du \"hi\", 0\n"
            "000001E6  00 00                      align 8\n"
            "000001E8  C4 01 00 00 00 00 00 00  Back: dq Main + 2\n");
}

TEST(OutputTest, RawOutputPlacesDataAfterTheCodeAtOffsets) {
  ebcasm::Options Opts;
  Opts.Raw = true;
  ebcasm::Assembly A = ebcasm::Assemble(kProgram, "p.s", Opts);
  ASSERT_TRUE(A.Ok());
  // Raw output is addressed from 0 and carries no relocations, so the list of places to relocate
  // must be empty.
  EXPECT_TRUE(A.Image.Addresses.empty());
  // Message is now 0x10, its offset in the output, and Main + 2 is 4.
  EXPECT_EQ(HexBytes(ebcasm::RawBytes(A)),
            "04 00 F7 31 10 00 00 00 00 00 00 00 02 00 04 00 "   // code, 16 bytes
            "68 00 69 00 00 00 00 00 04 00 00 00 00 00 00 00");  // data at 16
  std::vector<uint8_t> Raw = ebcasm::RawBytes(A);
  EXPECT_EQ(ebcasm::FormatMap(A, Raw),
            "# ebc-as symbols: offset in the raw output, label\n"
            "# image 32 sha256 " +
                hostsupport::Sha256Hex(Raw) +
                "\n"
                "00000000 Helper\n00000002 Main\n0000000E Main.done\n00000010 Message\n00000018 Back\n");
}

// Reserved space: labels and addresses in it, zero when loaded, none of it in the file;
// the raw output holds it as zero bytes.
constexpr const char *kReserving =
    "section '.text' code\n"
    "Main: MOVI R1, Buffer\n"
    "  RET\n"
    "section '.data' data\n"
    "Where: dq Table + 4\n"
    "section '.bss' bss\n"
    "Flag: rb 3\n"
    "  align 8\n"
    "Buffer: rq 1024 * 1024\n"
    ".bss\n"
    "Table: rd 2\n"
    "End:\n";

TEST(OutputTest, ReservedSpaceIsZeroFillThatTheFileDoesNotHold) {
  ebcasm::Assembly A = ebcasm::Assemble(kReserving, "r.s");
  ASSERT_TRUE(A.Ok()) << A.Diagnostics[0].Text();
  // Flag's 3 bytes are padded to 8, Buffer takes 8 MiB, and Table's two 4-byte items add 8. The
  // second .bss line continues the same section.
  EXPECT_EQ(A.Image.ZeroFill, 8u + 8 * 1024 * 1024 + 8);
  std::vector<uint8_t> Bytes = ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiApplication);
  // The file stays under 1 KiB although the program reserves more than 8 MiB.
  EXPECT_LT(Bytes.size(), 1024u);
  hostfw::Firmware Fw;
  hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "r");
  ASSERT_TRUE(Load) << Load.Error;
  const hostfw::ImageInfo &Info = *Fw.FindImage(Load.Handle);
  uint32_t Text = ebcimage::SectionRva(A.Image, ebcimage::Section::Text);
  uint32_t Data = ebcimage::SectionRva(A.Image, ebcimage::Section::Data);
  uint32_t Zero = ebcimage::SectionRva(A.Image, ebcimage::Section::ZeroFill);
  // The data section holds only the eight bytes of Where, yet takes 32 because the next section
  // starts on a 32-byte boundary.
  EXPECT_EQ(Zero, Data + 32);
  // The loaded size must cover the reserved space, or the labels in it would point past the
  // mapping.
  EXPECT_GE(Info.SizeOfImage, Zero + A.Image.ZeroFill);
  auto Slot = [&](uint32_t Rva) {
    uint64_t Value;
    std::memcpy(&Value, Info.MappedBase + Rva, 8);
    return Value;
  };
  uint64_t Base = reinterpret_cast<uint64_t>(Info.MappedBase);
  // Buffer follows Flag and its padding, hence the 8. Relocation has to work for targets that have
  // no bytes in the file.
  EXPECT_EQ(Slot(Text + 2), Base + Zero + 8);                    // MOVI R1, Buffer
  EXPECT_EQ(Slot(Data), Base + Zero + 8 + 8 * 1024 * 1024 + 4);  // dq Table + 4
  const uint8_t *Fill = Info.MappedBase + Zero;
  EXPECT_TRUE(std::all_of(Fill, Fill + A.Image.ZeroFill, [](uint8_t B) { return B == 0; }));
  EXPECT_EQ(ebcasm::FormatMap(A, Bytes),
            "# ebc-as symbols: RVA in the image, label\n"
            "# image " +
                std::to_string(Bytes.size()) + " sha256 " + hostsupport::Sha256Hex(Bytes) +
                "\n"
                "000001C0 Main\n000001E0 Where\n00000200 Flag\n00000208 Buffer\n00800208 Table\n00800210 End\n");
  // Reserving lines advance the address but show no bytes: 00000208 plus 8 MiB is 00800208.
  std::string Listing = ebcasm::FormatListing(A);
  EXPECT_NE(Listing.find("00000203                             align 8\n"
                         "00000208                           Buffer: rq 1024 * 1024\n"
                         "00800208                           .bss\n"),
            std::string::npos)
      << Listing;

  ebcasm::Options Opts;
  Opts.Raw = true;
  ebcasm::Assembly Raw = ebcasm::Assemble(kReserving, "r.s", Opts);
  ASSERT_TRUE(Raw.Ok());
  // Code 12 bytes, data from 16, the reserved space from 32.
  EXPECT_EQ(ebcasm::RawBytes(Raw).size(), 32u + 8 + 8 * 1024 * 1024 + 8);
  // Buffer is 8 bytes into the reserved space, 32 + 8 = 0x28.
  EXPECT_NE(ebcasm::FormatMap(Raw, ebcasm::RawBytes(Raw)).find("00000028 Buffer\n"), std::string::npos);

  // In a data section, reserved space is zero bytes in the file.
  EXPECT_EQ(HexBytes(AssembleRaw("RET\n.data\n  db 1\n  rw 2\n  db 2\n")),
            "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // code, then data from 16
            "01 00 00 00 00 02");

  // An image holds up to 240 MiB of code, data and reserved space; the statement that
  // crosses that is named.
  ebcasm::Assembly Large = ebcasm::Assemble("RET\n.bss\nrb 0x8000000\nrb 0x6000000\nrb 0x2000000\n", "big.s");
  ASSERT_EQ(Large.Diagnostics.size(), 1u);
  EXPECT_EQ(Large.Diagnostics[0].Text(),
            "big.s:5:1: error: code, data and reserved space exceed 251658240 bytes, more than an image holds");
}

// Runs ebc-as with Arguments in Dir; returns the exit status and fills Errors with stderr.
int RunTool(const std::filesystem::path &Dir, const std::string &Arguments, std::string &Errors) {
  // Standard error into the pipe, standard output dropped.
  CommandRun Run = RunCommand("cd '" + Dir.string() + "' && " EBC_AS " " + Arguments + " 2>&1 >/dev/null");
  // Only stderr is in the pipe, because the shell applies redirections from left to right: 2>&1
  // copies the pipe before stdout is sent to /dev/null. The other order would discard both.
  Errors = std::move(Run.Out);
  return Run.ExitCode;
}

TEST(OutputTest, CommandWritesImageListingAndMapOrReportsFaults) {
  std::filesystem::path Dir = ScratchDir();
  std::filesystem::create_directories(Dir / "inc");
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // tool starts.
  std::ofstream(Dir / "inc" / "defs.s") << "Code equ 7\n";
  std::ofstream(Dir / "p.s") << "include \"defs.s\"\nMain: MOVI R7, Code\nRET\n";
  std::ofstream(Dir / "bad.s") << "RET\n  ADD R1\n";
  std::string Errors;

  // No -o is given: the image's name comes from the source, p.s becoming p.efi.
  EXPECT_EQ(RunTool(Dir, "-I inc -l p.lst --map p.map --subsystem runtime-driver p.s", Errors), 0) << Errors;
  std::vector<uint8_t> Image;
  {
    std::ifstream In(Dir / "p.efi", std::ios::binary);
    Image.assign(std::istreambuf_iterator<char>(In), {});
  }
  ebcasm::Options Opts;
  // The library gets the full path where the tool got the relative inc. The images must still
  // match, so the include path does not reach the output.
  Opts.IncludeDirs = {(Dir / "inc").string()};
  ebcasm::Assembly A = ebcasm::Assemble("include \"defs.s\"\nMain: MOVI R7, Code\nRET\n", "p.s", Opts);
  ASSERT_TRUE(A.Ok());
  EXPECT_EQ(Image, ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiRuntimeDriver));
  EXPECT_TRUE(std::filesystem::exists(Dir / "p.lst"));
  std::ifstream Map(Dir / "p.map");
  std::stringstream MapText;
  MapText << Map.rdbuf();
  EXPECT_EQ(MapText.str(), "# ebc-as symbols: RVA in the image, label\n# image " + std::to_string(Image.size()) +
                               " sha256 " + hostsupport::Sha256Hex(Image) + "\n000001C0 Main\n");

  // Without -I the include file is not found. That exits with 2, while a fault in the source text,
  // as in bad.s below, exits with 1.
  EXPECT_EQ(RunTool(Dir, "--raw -o p.bin p.s", Errors), 2);
  EXPECT_EQ(Errors, "p.s:1:9: error: cannot read include file 'defs.s'\n");
  EXPECT_EQ(RunTool(Dir, "bad.s", Errors), 1);
  EXPECT_EQ(Errors, "bad.s:2:3: error: ADD takes two operands\n");
  // A refused source leaves no image behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(Dir / "bad.efi"));
  EXPECT_EQ(RunTool(Dir, "--subsystem os p.s", Errors), 2);
  EXPECT_NE(Errors.find("unknown subsystem 'os'"), std::string::npos) << Errors;
  EXPECT_EQ(RunTool(Dir, "--help", Errors), 0);
}

}  // namespace
