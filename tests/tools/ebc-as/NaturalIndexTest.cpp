// Natural indexes: the encoder against the engine's decoder on the decoding edge cases,
// the assembler's index text against the encoder, and the built-in structures' member
// indexes against the C++ declarations of the same tables (8-byte natural size) and
// against hand-computed 4-byte layouts.
#include <gtest/gtest.h>

#include "bytevm/engine/Decoding.h"
#include "platform/GetPcdInfoProtocol.h"
#include "platform/LoadedImage.h"
#include "platform/PcdProtocol.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"
#include "tests/tools/ebc-as/AssembleHelpers.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace {

// The raw 64-bit natural index that "MOVInq R1, Text" assembles to.
uint64_t AssembledIndex64(const std::string &Text, std::string *Errors) {
  // The q suffix fixes the length at ten bytes, an opcode byte, an operand byte and eight index
  // bytes, whatever the size of the index.
  std::vector<uint8_t> Bytes = AssembleRaw("MOVInq R1, " + Text, Errors);
  // Zero is also the encoding of (+0,+0), so a caller has to look at Errors as well to tell a
  // failure from that index.
  if (Bytes.size() != 10) return 0;
  uint64_t Raw = 0;
  // The index is stored low byte first. The cast comes before the shift because a byte would
  // otherwise be promoted to int, too narrow for shifts of 32 and more.
  for (int I = 0; I < 8; I++) Raw |= static_cast<uint64_t>(Bytes[2 + I]) << (8 * I);
  return Raw;
}

struct RawCase {
  bool Negative;
  // Counts unit bits in steps of Bits / 8: a value of 2 gives four of them in a 16-bit index,
  // eight in a 32-bit one.
  unsigned WidthField;
  uint64_t Units, Constant;
  unsigned Bits;
  // With 8-byte natural units this is Units * 8 + Constant, negated when Negative is set: one unit
  // plus 4 is 12.
  int64_t Decoded;
};

TEST(NaturalIndexTest, RawFieldsDecodeAsTheEngineDefines) {
  const RawCase Cases[] = {
      {false, 1, 1, 0, 16, 8},      {true, 1, 1, 0, 16, -8},    {false, 0, 0, 16, 16, 16},
      {false, 2, 1, 4, 16, 12},     {true, 0, 0, 0, 16, 0},     {false, 6, 0xFFF, 0, 16, 32760},
      {false, 7, 0xFFF, 0, 16, -8}, {true, 7, 0xFFF, 0, 16, 8}, {false, 1, 1, 0, 32, 8},
      {true, 1, 1, 0, 32, -8},      {false, 1, 1, 0, 64, 8},
  };
  for (const RawCase &C : Cases) {
    // w = 7 in a 16-bit field: the width bits themselves are natural-unit bits.
    uint64_t Raw = ebc::RawIndex(C.Negative, C.WidthField, C.Units, C.Constant, C.Bits);
    // Forces the three width bits on, whatever RawIndex put there. The 14 unit bits then read
    // 0x3FFF, and times 8 that is 0x1FFF8, whose low 16 bits are -8, the expected value. With the
    // sign set the result is 8.
    if (C.WidthField == 7 && C.Bits == 16) Raw |= 0x7000;
    EXPECT_EQ(DecodeNaturalIndex(Raw, C.Bits), C.Decoded) << std::hex << Raw;
  }
}

struct IndexCase {
  const char *Text;
  ebc::Natural Index;
  unsigned Bits;    // the smallest field that holds it, 0 when none
  int64_t Decoded;  // on this 64-bit VM
};

// The edges follow from the bit counts. 4095 units fill all 12 value bits of a 16-bit index, and
// 4096 moves on to 32. For (+1,+0x400) the unit needs a width field of 1, which takes two bits and
// leaves ten for the constant, but 0x400 needs eleven.
TEST(NaturalIndexTest, EncoderPicksTheSmallestWidthAndTheAssemblerAgrees) {
  const IndexCase Cases[] = {
      {"(+1,+0)", {1, 0, false}, 16, 8},           {"(-1,+0)", {1, 0, true}, 16, -8},
      {"(+0,+16)", {0, 16, false}, 16, 16},        {"(+1,+4)", {1, 4, false}, 16, 12},
      {"(-3, -3)", {3, 3, true}, 16, -27},         {"(+4095,+0)", {4095, 0, false}, 16, 32760},
      {"(+0,+4095)", {0, 4095, false}, 16, 4095},  {"(+1,+0x400)", {1, 0x400, false}, 32, 8 + 0x400},
      {"(+4096,+0)", {4096, 0, false}, 32, 32768}, {"(+0,+0x10000000)", {0, 0x10000000, false}, 64, 0x10000000},
      {"(+5,+24)", {5, 24, false}, 16, 64},        {"-8", {0, 8, true}, 16, -8},
  };
  for (const IndexCase &C : Cases) {
    unsigned Smallest = 0;
    // All three sizes are tried even after one succeeds, so each size that holds the index is also
    // decoded and checked.
    for (unsigned Bits : {16u, 32u, 64u}) {
      try {
        uint64_t Raw = ebc::EncodeIndex(C.Index, Bits);
        // Keeps the first success; the sizes rise, so that is the smallest.
        if (Smallest == 0) Smallest = Bits;
        EXPECT_EQ(DecodeNaturalIndex(Raw, Bits), C.Decoded) << C.Text << " in " << Bits << " bits";
      } catch (const std::invalid_argument &) {
        // The encoder throws when an index does not fit. That is fine until some size has worked;
        // a throw after that leaves Smallest nonzero and fails here.
        EXPECT_EQ(Smallest, 0u) << C.Text << ": a wider field must hold what a narrower one holds";
      }
    }
    EXPECT_EQ(Smallest, C.Bits) << C.Text;
    std::string Errors;
    // The helper always asks for 64 bits, so this checks how the text is parsed, not which size
    // the assembler would choose.
    EXPECT_EQ(AssembledIndex64(C.Text, &Errors), ebc::EncodeIndex(C.Index, 64)) << C.Text;
    EXPECT_EQ(Errors, "");
  }
  EXPECT_THROW(ebc::EncodeIndex({1, 0x400, false}, 16), std::invalid_argument);
  // The width field ends at 7, which in a 64-bit index means 56 unit bits, while this value needs
  // 58.
  EXPECT_THROW(ebc::EncodeIndex({1ULL << 57, 0, false}, 64), std::invalid_argument);
}

struct MemberCase {
  const char *Member;
  uint64_t Offset8;  // from the C++ declaration
};

// Stringizes the same tokens it measures, so the text given to the assembler cannot drift from the
// C++ member. A nested name such as Hdr.HeaderSize works in both halves.
#define MEMBER(Type, Field) \
  { #Type "." #Field, OFFSET_OF(Type, Field) }

TEST(NaturalIndexTest, BuiltInMembersMatchTheCppTables) {
  const MemberCase Cases[] = {
      MEMBER(EFI_TABLE_HEADER, Revision),
      MEMBER(EFI_TABLE_HEADER, Reserved),
      MEMBER(EFI_SYSTEM_TABLE, FirmwareVendor),
      MEMBER(EFI_SYSTEM_TABLE, FirmwareRevision),
      MEMBER(EFI_SYSTEM_TABLE, ConsoleInHandle),
      MEMBER(EFI_SYSTEM_TABLE, ConIn),
      MEMBER(EFI_SYSTEM_TABLE, ConOut),
      MEMBER(EFI_SYSTEM_TABLE, StdErr),
      MEMBER(EFI_SYSTEM_TABLE, RuntimeServices),
      MEMBER(EFI_SYSTEM_TABLE, BootServices),
      MEMBER(EFI_SYSTEM_TABLE, ConfigurationTable),
      MEMBER(EFI_BOOT_SERVICES, RaiseTPL),
      MEMBER(EFI_BOOT_SERVICES, AllocatePool),
      MEMBER(EFI_BOOT_SERVICES, HandleProtocol),
      MEMBER(EFI_BOOT_SERVICES, LocateProtocol),
      MEMBER(EFI_BOOT_SERVICES, CreateEventEx),
      MEMBER(EFI_RUNTIME_SERVICES, GetVariable),
      MEMBER(EFI_RUNTIME_SERVICES, ResetSystem),
      MEMBER(EFI_RUNTIME_SERVICES, QueryVariableInfo),
      MEMBER(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString),
      MEMBER(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, ImageSize),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType),
      MEMBER(EFI_LOADED_IMAGE_PROTOCOL, Unload),
      MEMBER(EFI_PCD_PROTOCOL, Get32),
      MEMBER(EFI_PCD_PROTOCOL, GetNextTokenSpace),
      MEMBER(PCD_TOKEN_PROTOCOL, Get32InSpace),
      MEMBER(PCD_TOKEN_PROTOCOL, GetNextTokenSpace),
      MEMBER(PCD_TOKEN_INFO_PROTOCOL, GetSku),
      MEMBER(EFI_GET_PCD_INFO_PROTOCOL, GetSku),
      MEMBER(EFI_PCD_INFO, PcdSize),
      MEMBER(EFI_PCD_INFO, PcdName),
      MEMBER(EFI_SYSTEM_TABLE, Hdr.HeaderSize),
  };
  for (const MemberCase &C : Cases) {
    std::string Errors;
    uint64_t Raw = AssembledIndex64(C.Member, &Errors);
    EXPECT_EQ(Errors, "");
    // Goes through the engine's decoder, so a pass means that code running on this VM reaches the
    // member's real offset, for example 5 * 8 + 24 = 64 for ConOut.
    EXPECT_EQ(DecodeNaturalIndex(Raw, 64), static_cast<int64_t>(C.Offset8)) << C.Member;
  }
}

struct LayoutCase {
  const char *Member;
  ebc::Natural Index;  // holds on 4- and 8-byte processors: Units * 4 + Constant is the 4-byte offset
};

// The encodings are compared, not the decoded offsets. (+5,+24) and (+8,+0) both give 64 with
// 8-byte units, but 44 and 32 with 4-byte ones, so an offset check on this VM alone would accept
// an index that is wrong elsewhere.
TEST(NaturalIndexTest, MemberIndexesHoldForBothNaturalSizes) {
  const LayoutCase Cases[] = {
      {"EFI_SYSTEM_TABLE.ConOut", {5, 24, false}},                  // 44 and 64
      {"EFI_SYSTEM_TABLE.FirmwareRevision", {1, 24, false}},        // 28 and 32
      {"EFI_SYSTEM_TABLE.ConsoleInHandle", {2, 24, false}},         // 32 and 40: padded after the UINT32
      {"EFI_MAIN_PARAMETERS.ImageHandle", {1, 8, false}},           // 12 and 16
      {"EFI_MAIN_PARAMETERS.SystemTable", {2, 8, false}},           // 16 and 24
      {"EFI_PCD_INFO.PcdSize", {1, 0, false}},                      // 4 and 8
      {"EFI_LOADED_IMAGE_PROTOCOL.ImageSize", {8, 8, false}},       // 40 and 72: UINT64 aligned on both
      {"EFI_LOADED_IMAGE_PROTOCOL.ImageCodeType", {8, 16, false}},  // 48 and 80
      {"EFI_BOOT_SERVICES.LocateProtocol", {37, 24, false}},
      {"SIMPLE_TEXT_INPUT_INTERFACE.WaitForKey", {2, 0, false}},
      {"EFI_CONFIGURATION_TABLE.VendorTable", {0, 16, false}},
  };
  for (const LayoutCase &C : Cases) {
    std::string Errors;
    EXPECT_EQ(AssembledIndex64(C.Member, &Errors), ebc::EncodeIndex(C.Index, 64)) << C.Member;
    EXPECT_EQ(Errors, "");
  }
}

TEST(NaturalIndexTest, UserStructuresUseTheSameLayout) {
  // Value shows how alignment becomes part of the index. Pair ends at 12 with 4-byte pointers and
  // at 20 with 8-byte ones; rounded up to a multiple of 8 that is 16 and 24, which (+2,+8) yields
  // in both cases. The alias OUTER must lay out like NODE, and First.Value adds its start of 8 to
  // that index.
  const char *Source =
      "struct NODE\n"
      "  UINT8 Tag\n"
      "  NODE* Next\n"
      "  UINT16 Pair[2]\n"
      "  UINT64 Value\n"
      "  EFI_GUID Id\n"
      "  CHAR16 Name[3]\n"
      "ends\n"
      "struct OUTER = NODE\n"
      "struct LIST\n"
      "  UINT32 Count\n"
      "  OUTER First\n"
      "ends\n";
  const LayoutCase Cases[] = {
      {"NODE.Next", {1, 0, false}},          // 4 and 8
      {"NODE.Pair", {2, 0, false}},          // 8 and 16
      {"NODE.Value", {2, 8, false}},         // 16 and 24
      {"NODE.Id", {2, 16, false}},           // 24 and 32
      {"NODE.Name", {2, 32, false}},         // 40 and 48
      {"LIST.First", {0, 8, false}},         // 8 and 8: NODE aligns to 8 on both
      {"LIST.First.Value", {2, 16, false}},  // 24 and 32
  };
  for (const LayoutCase &C : Cases) {
    std::string Errors;
    // The declarations go in front of the instruction and emit no bytes themselves, so the whole
    // output can be compared with a single encoded MOVInq.
    std::vector<uint8_t> Bytes = AssembleRaw(std::string(Source) + "MOVInq R1, " + C.Member, &Errors);
    EXPECT_EQ(Errors, "") << C.Member;
    ebc::Program P;
    P.Movin(ebc::R(1), C.Index, 64);
    EXPECT_EQ(HexBytes(Bytes), HexBytes(P.Finish())) << C.Member;
  }
}

}  // namespace
