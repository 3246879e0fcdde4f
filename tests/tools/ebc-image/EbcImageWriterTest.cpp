// Images from the EBC image writer, read back by the emulated firmware's loader.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "hostfw/Firmware.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

using ebcimage::Section;

// CodeSize must be at least 24: the first code address fills bytes 8 to 15 and the last fills the
// final eight, so anything shorter makes the two overlap.
ebcimage::EbcImageContents Sample(size_t CodeSize) {
  ebcimage::EbcImageContents Contents;
  Contents.Code.assign(CodeSize, 0x04);  // RET
  // Bytes 8 to 15 are the slot of the second address; "hi" and its NUL lie in front of it, so
  // relocation leaves them as they are.
  Contents.Data = {'h', 'i', 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  Contents.EntryOffset = 2;
  Contents.Addresses = {{Section::Text, 8, Section::Data, 4},
                        {Section::Data, 8, Section::Text, 2},
                        {Section::Text, static_cast<uint32_t>(CodeSize - 8), Section::Data, 0}};
  return Contents;
}

TEST(EbcImageWriterTest, LoaderReadsAnEbcApplicationWithItsRelocatedAddresses) {
  // 6000 bytes of code put the last address on the second 4 KiB page.
  for (size_t CodeSize : {size_t{64}, size_t{6000}}) {
    ebcimage::EbcImageContents Contents = Sample(CodeSize);
    std::vector<uint8_t> Bytes = ebcimage::WriteEbcImage(Contents);
    hostfw::Firmware Fw;
    hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "sample");
    ASSERT_TRUE(Load) << Load.Error;
    const hostfw::ImageInfo &Info = *Fw.FindImage(Load.Handle);
    EXPECT_EQ(Info.Machine, 0x0EBC);
    EXPECT_EQ(Info.Magic, 0x20B);
    EXPECT_EQ(Info.Subsystem, 10);
    EXPECT_EQ(Info.ImageBase, 0u);
    ASSERT_EQ(Info.Sections.size(), 3u);
    EXPECT_EQ(Info.Sections[0].Name, ".text");
    EXPECT_EQ(Info.Sections[1].Name, ".data");
    EXPECT_EQ(Info.Sections[2].Name, ".reloc");
    uint32_t Text = ebcimage::SectionRva(Contents, Section::Text);
    uint32_t Data = ebcimage::SectionRva(Contents, Section::Data);
    EXPECT_EQ(Info.AddressOfEntryPoint, Text + 2);
    EXPECT_EQ(Info.RelocationCount, 3u);
    // Eight bytes are copied out of the mapped image, because a relocated address is stored at
    // full 64-bit width.
    auto Slot = [&](uint32_t Rva) {
      uint64_t Value;
      std::memcpy(&Value, Info.MappedBase + Rva, 8);
      return Value;
    };
    uint64_t Base = (uint64_t)Info.MappedBase;
    // The image is linked at base 0, so a slot ends up as the mapped base plus the target's RVA
    // and offset. With 6000 bytes of code the last slot starts at 5992, past the 4096 of the first
    // page.
    EXPECT_EQ(Slot(Text + 8), Base + Data + 4) << CodeSize;
    EXPECT_EQ(Slot(Data + 8), Base + Text + 2) << CodeSize;
    EXPECT_EQ(Slot(Text + CodeSize - 8), Base + Data) << CodeSize;
    EXPECT_EQ(std::memcmp(Info.MappedBase + Data, "hi", 3), 0);
  }
}

TEST(EbcImageWriterTest, ContentsThatCannotBeWrittenNameTheField) {
  struct Case {
    const char *Field;
    void (*Spoil)(ebcimage::EbcImageContents &);
  } Cases[] = {
      {"EntryOffset", [](ebcimage::EbcImageContents &C) { C.EntryOffset = 3; }},
      {"EntryOffset", [](ebcimage::EbcImageContents &C) { C.EntryOffset = 64; }},
      {"Addresses[1].Offset", [](ebcimage::EbcImageContents &C) { C.Addresses[1].Offset = 9; }},
      {"Addresses[0].TargetOffset", [](ebcimage::EbcImageContents &C) { C.Addresses[0].TargetOffset = 17; }},
      {"Addresses[0].TargetOffset",
       [](ebcimage::EbcImageContents &C) {
         C.Addresses[0] = {Section::Text, 8, Section::ZeroFill, 33};
       }},
      {"Addresses[1].Offset", [](ebcimage::EbcImageContents &C) { C.Addresses[1].Where = Section::ZeroFill; }},
      {"ZeroFill", [](ebcimage::EbcImageContents &C) { C.ZeroFill = ebcimage::kMaxImageSize; }},
  };
  for (const Case &C : Cases) {
    ebcimage::EbcImageContents Contents = Sample(64);
    Contents.ZeroFill = 32;
    C.Spoil(Contents);
    try {
      ebcimage::WriteEbcImage(Contents);
      ADD_FAILURE() << C.Field << " accepted";
    } catch (const std::invalid_argument &Error) {
      EXPECT_EQ(std::string(Error.what()).rfind(C.Field, 0), 0u) << Error.what();
    }
  }
}

}  // namespace
