// Every PE32+ property the driver images promise, read through the hostfw loader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "hostfw/Firmware.h"

namespace {

// Loads each driver image into a Firmware of its own, compares the header fields the loader read
// with fixed expectations, and then checks the file's size on disk. A failed EXPECT lets the
// remaining checks run, while a failed ASSERT ends the test, so the images after it are not
// examined.
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint16_t kSubsystemBootServiceDriver = 11;

struct ImageCase {
  const char *Path;
  // In bytes and inclusive: a file of exactly this size passes.
  size_t MaxFileSize;
};

const ImageCase kImages[] = {
    {CONFIGDB_IMAGE, 16 * 1024},
    {BYTEVM_IMAGE, 24 * 1024},
};

TEST(ImagePropertiesTest, DriverImagesMeetEveryProperty) {
  for (const ImageCase &Case : kImages) {
    SCOPED_TRACE(Case.Path);
    hostfw::Firmware Fw;
    hostfw::ImageLoad Load = Fw.LoadImageFile(Case.Path);
    ASSERT_TRUE(Load) << Load.Error;
    const hostfw::ImageInfo &Info = *Fw.FindImage(Load.Handle);
    EXPECT_EQ(Info.Machine, kMachineX64);
    EXPECT_EQ(Info.Magic, kPe32Plus);
    EXPECT_EQ(Info.Subsystem, kSubsystemBootServiceDriver);
    // An image linked at 0 has to be relocated wherever it is placed, which is why relocations are
    // required below.
    EXPECT_EQ(Info.ImageBase, 0u);
    EXPECT_EQ(Info.SectionAlignment, 32u);
    EXPECT_EQ(Info.FileAlignment, 32u);
    std::vector<std::string> Names;
    for (const hostfw::ImageSection &Section : Info.Sections) Names.push_back(Section.Name);
    EXPECT_EQ(Names, (std::vector<std::string>{".text", ".data", ".reloc"}));
    // Must stop the test on failure, as the lookups below would otherwise index past the end.
    ASSERT_GT(Info.Directories.size(), hostfw::kBaseRelocationDirectory);
    EXPECT_EQ(Info.Directories[hostfw::kImportDirectory].Size, 0u);
    EXPECT_GT(Info.Directories[hostfw::kBaseRelocationDirectory].Size, 0u);
    EXPECT_GT(Info.RelocationCount, 0u);
    // The entry point lies in .text.
    const hostfw::ImageSection &Text = Info.Sections[0];
    EXPECT_GE(Info.AddressOfEntryPoint, Text.VirtualAddress);
    EXPECT_LT(Info.AddressOfEntryPoint, Text.VirtualAddress + Text.VirtualSize);
    struct stat File;
    ASSERT_EQ(stat(Case.Path, &File), 0);
    EXPECT_LE(static_cast<size_t>(File.st_size), Case.MaxFileSize);
  }
}

}  // namespace
