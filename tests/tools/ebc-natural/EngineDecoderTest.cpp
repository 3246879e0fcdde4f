// The engine keeps decoders of its own, tuned for the executors: the 16-bit shortcut, the
// general one for 32- and 64-bit fields, and DecodeIndex16/32/64, which read the field
// from the code stream. Each must give what the module gives: on every 16-bit field, and
// on a sample of 32- and 64-bit fields that covers every width field with and without
// the sign bit, and the all-clear and all-set parts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bytevm/engine/Decoding.h"
#include "tools/ebc-natural/NaturalIndex.h"

namespace {

// The engine's code-stream decoders, on a field stored at Offset from Ip (odd offsets
// take the split reads).
class CodeStream {
 public:
  int64_t Decode(uint64_t Raw, unsigned Bits, unsigned Offset) {
    std::memset(Bytes, 0xA5, sizeof Bytes);
    std::memcpy(Bytes + Offset, &Raw, Bits / 8);
    State.Ip = reinterpret_cast<UINT64>(Bytes);
    return Bits == 16   ? DecodeIndex16(&State, Offset)
           : Bits == 32 ? DecodeIndex32(&State, Offset)
                        : DecodeIndex64(&State, Offset);
  }

 private:
  EBC_VM_STATE State{};
  alignas(8) uint8_t Bytes[24];
};

static_assert(NATURAL_UNIT == ebcnat::kNaturalUnit, "the engine and the module agree on the natural unit");

TEST(EngineDecoder, AgreesWithTheModuleOnEverySixteenBitField) {
  CodeStream Stream;
  for (uint32_t Raw = 0; Raw <= 0xFFFF; Raw++) {
    int64_t Expected = ebcnat::Decode(Raw, 16);
    ASSERT_EQ(DecodeNaturalIndex16(Raw), Expected) << "raw 0x" << std::hex << Raw;
    ASSERT_EQ(DecodeNaturalIndex(Raw, 16), Expected) << "raw 0x" << std::hex << Raw;
    ASSERT_EQ(Stream.Decode(Raw, 16, 2 + Raw % 3), Expected) << "raw 0x" << std::hex << Raw;
  }
}

// Fields of Bits bits: random part bits under each width field, signed and not, and the
// parts all clear and all set.
std::vector<uint64_t> SampleFields(unsigned Bits, unsigned RandomPerWidthField) {
  std::mt19937_64 Random(Bits);
  uint64_t PartMask = (1ULL << (Bits - 4)) - 1;
  std::vector<uint64_t> Fields;
  for (uint64_t Sign : {0ULL, 1ULL}) {
    for (uint64_t WidthField = 0; WidthField < 8; WidthField++) {
      uint64_t Top = Sign << (Bits - 1) | WidthField << (Bits - 4);
      Fields.push_back(Top);
      Fields.push_back(Top | PartMask);
      for (unsigned I = 0; I < RandomPerWidthField; I++) {
        uint64_t Parts = Random() & PartMask;
        // Short parts too, so that small units and constants come up under every width.
        if (I % 2 == 1) Parts &= (1ULL << (Random() % (Bits - 4))) - 1;
        Fields.push_back(Top | Parts);
      }
    }
  }
  return Fields;
}

TEST(EngineDecoder, AgreesWithTheModuleOnSampledWideFields) {
  CodeStream Stream;
  for (unsigned Bits : {32u, 64u}) {
    std::vector<uint64_t> Fields = SampleFields(Bits, 20000);
    ASSERT_EQ(Fields.size(), 2u * 8 * (20000 + 2));
    for (size_t I = 0; I < Fields.size(); I++) {
      uint64_t Raw = Fields[I];
      int64_t Expected = ebcnat::Decode(Raw, Bits);
      ASSERT_EQ(DecodeNaturalIndex(Raw, Bits), Expected) << Bits << " bits, raw 0x" << std::hex << Raw;
      ASSERT_EQ(Stream.Decode(Raw, Bits, 2 + I % 5), Expected) << Bits << " bits, raw 0x" << std::hex << Raw;
    }
  }
}

// Each index the module encodes reads back, through the engine, as its byte offset.
TEST(EngineDecoder, ReadsWhatTheModuleEncodes) {
  std::mt19937_64 Random(7);
  CodeStream Stream;
  unsigned Checked = 0;
  for (unsigned Bits : {16u, 32u, 64u}) {
    for (unsigned I = 0; I < 50000; I++) {
      ebcnat::NaturalIndex Index{Random() >> (Random() % 64), Random() >> (Random() % 64), (Random() & 1) != 0};
      uint64_t Raw;
      if (ebcnat::Encode(Index, Bits, Raw) != ebcnat::EncodeFault::None) continue;
      Checked++;
      ASSERT_EQ(Stream.Decode(Raw, Bits, 2), ebcnat::ByteOffset(Index))
          << ebcnat::Text(Index) << " in " << Bits << " bits, raw 0x" << std::hex << Raw;
    }
  }
  EXPECT_GT(Checked, 10000u);
}

}  // namespace
