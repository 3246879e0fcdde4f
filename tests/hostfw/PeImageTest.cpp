// The loader on malformed images (each refused with a message naming what is wrong)
// and on EBC images, which start through EFI_EBC_PROTOCOL.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hostfw/Firmware.h"
#include "platform/EbcProtocol.h"
#include "platform/LoadedImage.h"
#include "tests/hostfw/TestFiles.h"

namespace {

// Checks the PE loader by damaging a good image and comparing the refusal with the damage, then
// follows EBC images from loading to unloading. Layout finds the headers of the intact smoke
// image, Put and Get edit fields at those offsets, and the kMalformed table pairs each edit with
// the text the error must contain. The EBC tests change only the machine field and put a recording
// protocol in place of an interpreter. The last test uses the built bytecode driver and
// application instead.
const EFI_GUID kLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kEbcProtocol = EFI_EBC_PROTOCOL_GUID_INIT;

// Offsets of the headers of a well-formed image, for mutating it.
struct Layout {
  // Reads without bounds checks, so it must be given an intact image. The 32-bit value at 0x3C
  // locates the PE signature, 4 bytes long, which the 20-byte COFF header follows. With a PE
  // offset of 0x80, Coff is 0x84 and Optional 0x98, and an optional header of 0xF0 bytes puts the
  // section table at 0x188.
  explicit Layout(const std::vector<uint8_t> &Bytes) {
    std::memcpy(&PeOffset, &Bytes[0x3C], 4);
    Coff = PeOffset + 4;
    Optional = Coff + 20;
    uint16_t OptionalSize;
    std::memcpy(&OptionalSize, &Bytes[Coff + 16], 2);
    Sections = Optional + OptionalSize;
  }
  // Section headers are 40 bytes each and indexed from 0.
  size_t Section(size_t Index) const { return Sections + 40 * Index; }
  // In a PE32+ optional header the directories start at byte 112. Each has a 4-byte RVA and then a
  // 4-byte size, which is why callers add 4 to reach the size. Index 1 is the import directory and
  // 5 the base relocations.
  size_t Directory(size_t Index) const { return Optional + 112 + 8 * Index; }
  uint32_t PeOffset;
  size_t Coff, Optional, Sections;
};

// Callers name T explicitly, since it decides how many bytes are overwritten: a plain literal
// would write four bytes into a two-byte field and damage its neighbour. Copying bytes also works
// at unaligned offsets. The caller keeps the range inside the vector.
template <typename T>
void Put(std::vector<uint8_t> &Bytes, size_t Offset, T Value) {
  std::memcpy(&Bytes[Offset], &Value, sizeof(T));
}
template <typename T>
T Get(const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, &Bytes[Offset], sizeof(T));
  return Value;
}

// File offset of the first relocation block of the image.
size_t FirstRelocationBlock(const std::vector<uint8_t> &Bytes, const Layout &L) {
  // The directory holds an address in the loaded image, while the tests edit the file, so the
  // address is translated through the section that contains it. For a section at RVA 0x3000 with
  // raw data at 0x800, RVA 0x3010 becomes file offset 0x810.
  uint32_t Rva = Get<uint32_t>(Bytes, L.Directory(5));
  for (size_t Index = 0; Index < Get<uint16_t>(Bytes, L.Coff + 2); Index++) {
    uint32_t Va = Get<uint32_t>(Bytes, L.Section(Index) + 12);
    uint32_t Raw = Get<uint32_t>(Bytes, L.Section(Index) + 20);
    uint32_t RawSize = Get<uint32_t>(Bytes, L.Section(Index) + 16);
    // Only the part of a section backed by file data counts, hence the raw size and not the
    // virtual size. If no section matches, the result is 0.
    if (Rva >= Va && Rva < Va + RawSize) return Raw + (Rva - Va);
  }
  return 0;
}

// Writes upper-case digits without padding, as the loader's messages do, so that 504 gives
// "0x1F8".
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// One damaged image and the reason it must be refused for. Mutate changes a copy of the image, but
// both functions get the layout of the intact one, so offsets stay valid even when the copy has
// been cut short.
struct MalformedCase {
  const char *What;
  std::function<void(std::vector<uint8_t> &, const Layout &)> Mutate;
  // The refusal must contain this; a function of the image for offsets.
  std::function<std::string(const std::vector<uint8_t> &, const Layout &)> Expected;
};

// Wraps a fixed message in the signature of Expected. Only the pointer is captured, so the text
// must outlive the table, as string literals do.
std::function<std::string(const std::vector<uint8_t> &, const Layout &)> Text(const char *Fixed) {
  return [Fixed](const std::vector<uint8_t> &, const Layout &) { return std::string(Fixed); };
}

const MalformedCase kMalformed[] = {
    {"empty file", [](auto &B, auto &) { B.clear(); }, Text("truncated: DOS header")},
    {"truncated inside the headers", [](auto &B, auto &L) { B.resize(L.Coff + 10); },
     Text("truncated: PE signature and COFF header")},
    {"truncated inside the section table", [](auto &B, auto &L) { B.resize(L.Section(1)); },
     Text("truncated: section table")},
    {"truncated inside a section", [](auto &B, auto &L) { B.resize(Get<uint32_t>(B, L.Section(1) + 20) + 4); },
     Text("section 1 (.data) raw data at file offset")},
    {"bad DOS magic", [](auto &B, auto &) { B[0] = 'Z'; }, Text("bad magic: DOS header e_magic")},
    {"bad PE signature", [](auto &B, auto &L) { B[L.PeOffset + 1] = 'X'; }, Text("bad magic: PE signature")},
    {"e_lfanew past the end", [](auto &B, auto &) { Put<uint32_t>(B, 0x3C, 0x7FFFFFF0); },
     Text("truncated: PE signature and COFF header (e_lfanew) at file offset 0x7FFFFFF0")},
    {"machine i386", [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff, 0x14C); }, Text("COFF Machine 0x14C")},
    {"no sections", [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff + 2, 0); }, Text("COFF NumberOfSections 0")},
    {"not executable", [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff + 18, 0); }, Text("IMAGE_FILE_EXECUTABLE_IMAGE")},
    {"optional header too small", [](auto &B, auto &L) { Put<uint16_t>(B, L.Coff + 16, 0x60); },
     Text("SizeOfOptionalHeader 0x60")},
    {"PE32 magic", [](auto &B, auto &L) { Put<uint16_t>(B, L.Optional, 0x10B); },
     Text("bad magic: optional header Magic 0x10B")},
    {"section alignment 3", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 32, 3); },
     Text("SectionAlignment 0x3")},
    {"file alignment above section alignment", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 36, 64); },
     Text("FileAlignment 0x40")},
    {"image size zero", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 56, 0); }, Text("SizeOfImage 0x0")},
    {"headers size below the section table", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 60, 0x40); },
     Text("SizeOfHeaders 0x40")},
    {"17 data directories", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 108, 17); },
     Text("NumberOfRvaAndSizes 17")},
    {"no relocation directory, a .reloc section", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 108, 5); },
     Text("optional header NumberOfRvaAndSizes 5 leaves out the base relocation directory (entry 5), yet the image "
          "has a .reloc section")},
    {"no data directories, no .reloc section, ImageBase 0",
     [](auto &B, auto &L) {
       Put<uint32_t>(B, L.Optional + 108, 0);
       std::memcpy(&B[L.Section(2)], ".rdata\0", 8);
       Put<uint64_t>(B, L.Optional + 24, 0);
     },
     Text("NumberOfRvaAndSizes 0 leaves out the base relocation directory (entry 5), yet its ImageBase is 0x0")},
    {"directory outside the image", [](auto &B, auto &L) { Put<uint32_t>(B, L.Directory(5) + 4, 0x7FFFFFFF); },
     Text("data directory 5")},
    {"section raw data outside the file", [](auto &B, auto &L) { Put<uint32_t>(B, L.Section(0) + 20, 0x7FFFFFF0); },
     Text("section 0 (.text) raw data at file offset 0x7FFFFFF0")},
    {"section outside the image",
     [](auto &B, auto &L) { Put<uint32_t>(B, L.Section(2) + 12, Get<uint32_t>(B, L.Optional + 56)); },
     Text("section 2 (.reloc) RVA")},
    {"sections out of order", [](auto &B, auto &L) { Put<uint32_t>(B, L.Section(1) + 12, 0); },
     Text("section 1 (.data) VirtualAddress 0x0")},
    {"entry point in no section", [](auto &B, auto &L) { Put<uint32_t>(B, L.Optional + 16, 0x10); },
     Text("AddressOfEntryPoint 0x10 lies in no section")},
    {"import directory present", [](auto &B, auto &L) { Put<uint32_t>(B, L.Directory(1) + 4, 20); },
     Text("import directory is not empty")},
    {"unknown relocation type",
     [](auto &B, auto &L) {
       size_t Entry = FirstRelocationBlock(B, L) + 8;
       Put<uint16_t>(B, Entry, static_cast<uint16_t>((Get<uint16_t>(B, Entry) & 0xFFF) | 0x3000));
     },
     [](auto &B, auto &L) {
       return "unknown relocation type 3 at file offset " + Hex(FirstRelocationBlock(B, L) + 8);
     }},
    {"relocation block size below its header",
     [](auto &B, auto &L) { Put<uint32_t>(B, FirstRelocationBlock(B, L) + 4, 4); }, Text("SizeOfBlock 0x4")},
    {"relocation outside the image", [](auto &B, auto &L) { Put<uint32_t>(B, FirstRelocationBlock(B, L), 0x7FFF0000); },
     Text("outside the image")},
};

TEST(PeImageTest, MalformedImagesAreRefusedWithTheReason) {
  const std::vector<uint8_t> Good = ReadBytes(SMOKE_IMAGE);
  // Layout reads header fields unchecked, so a missing or stunted image file must stop the test
  // first.
  ASSERT_GT(Good.size(), 512u);
  const Layout L(Good);
  for (const MalformedCase &Case : kMalformed) {
    SCOPED_TRACE(Case.What);
    // A new firmware for each case keeps the handle check at the end of the loop independent of
    // earlier cases.
    hostfw::Firmware Fw;
    std::vector<uint8_t> Bytes = Good;
    Case.Mutate(Bytes, L);
    hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "bad.efi");
    EXPECT_FALSE(Load);
    EXPECT_EQ(Load.Error.rfind("bad.efi: ", 0), 0u) << Load.Error;
    // The expected text is computed from the intact image, since the damaged copy may be empty or
    // have unusable headers.
    EXPECT_NE(Load.Error.find(Case.Expected(Good, L)), std::string::npos) << Load.Error;
    // A refused image must leave no handle with a loaded image protocol behind.
    EXPECT_TRUE(Fw.LocateHandles(&kLoadedImage).empty());
  }
}

// Without a relocation directory an image linked at a base of its own is loaded as it
// stands: whether it can run unrelocated is the image's affair.
TEST(PeImageTest, AnImageWithoutRelocationsLinkedAboveZeroIsLoaded) {
  std::vector<uint8_t> Bytes = ReadBytes(SMOKE_IMAGE);
  const Layout L(Bytes);
  Put<uint32_t>(Bytes, L.Optional + 108, 5);
  std::memcpy(&Bytes[L.Section(2)], ".rdata\0", 8);
  Put<uint64_t>(Bytes, L.Optional + 24, 0x10000000);
  hostfw::Firmware Fw;
  hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "based.efi");
  EXPECT_TRUE(Load) << Load.Error;
}

TEST(PeImageTest, MissingFileIsNamed) {
  hostfw::Firmware Fw;
  hostfw::ImageLoad Load = Fw.LoadImageFile("/nonexistent/x.efi");
  EXPECT_FALSE(Load);
  EXPECT_EQ(Load.Error, "/nonexistent/x.efi: cannot open the file: No such file or directory");
}

// A stand-in EFI_EBC_PROTOCOL: the "thunk" is a native function that records its call.
struct FakeEbc {
  EFI_EBC_PROTOCOL Protocol;
  EFI_HANDLE ThunkImage = nullptr;
  VOID *EntryPoint = nullptr;
  EFI_HANDLE UnloadedImage = nullptr;
  EFI_SYSTEM_TABLE *TableSeen = nullptr;
};
// The thunk has the signature of an image entry point, with no parameter for the test's own data,
// so the record is reached through this pointer. It must be set before an image is started and
// points to a local of the test.
FakeEbc *Fake;

// Returns a warning and not plain success, so the test can tell that StartImage passes on the
// thunk's own status.
EFI_STATUS EFIAPI FakeThunk(EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table) {
  Fake->TableSeen = Table;
  return EFI_WARN_STALE_DATA;
}
// Hands out a native function whatever the entry point is, so the code of the image never runs.
EFI_STATUS EFIAPI FakeCreateThunk(EFI_EBC_PROTOCOL *, EFI_HANDLE Image, VOID *Entry, VOID **Thunk) {
  Fake->ThunkImage = Image;
  Fake->EntryPoint = Entry;
  *Thunk = reinterpret_cast<VOID *>(FakeThunk);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeUnloadImage(EFI_EBC_PROTOCOL *, EFI_HANDLE Image) {
  Fake->UnloadedImage = Image;
  return EFI_SUCCESS;
}

class EbcImageTest : public ::testing::Test {
 protected:
  // Only the machine field is changed to 0x0EBC. Loading works without an EBC protocol, which is
  // first needed when the image is started.
  void SetUp() override {
    std::vector<uint8_t> Bytes = ReadBytes(SMOKE_IMAGE);
    Put<uint16_t>(Bytes, Layout(Bytes).Coff, 0x0EBC);
    hostfw::ImageLoad Load = Fw.LoadImageBytes(Bytes, "ebc.efi");
    ASSERT_TRUE(Load) << Load.Error;
    Image = Load.Handle;
  }
  hostfw::Firmware Fw;
  EFI_HANDLE Image = nullptr;
};

TEST_F(EbcImageTest, RefusedWithoutAnEbcProtocol) {
  EXPECT_EQ(Fw.StartImage(Image), EFI_UNSUPPORTED);
  EXPECT_NE(Fw.LastError().find("ebc.efi: EBC image (machine 0xEBC) needs EFI_EBC_PROTOCOL"), std::string::npos);
  // The refused start must not count as one.
  EXPECT_FALSE(Fw.FindImage(Image)->Started);
}

TEST_F(EbcImageTest, StartsThroughCreateThunkAndUnloadsThroughTheProtocol) {
  FakeEbc Instance{{FakeCreateThunk, FakeUnloadImage, nullptr, nullptr}};
  Fake = &Instance;
  EFI_HANDLE Provider = nullptr;
  ASSERT_EQ(Fw.InstallProtocol(&Provider, kEbcProtocol, &Instance.Protocol), EFI_SUCCESS);
  EXPECT_EQ(Fw.StartImage(Image), EFI_WARN_STALE_DATA);
  const hostfw::ImageInfo *Info = Fw.FindImage(Image);
  EXPECT_EQ(Instance.ThunkImage, Image);
  // The protocol gets the address in the mapped image, not the RVA from the header.
  EXPECT_EQ(Instance.EntryPoint, Info->MappedBase + Info->AddressOfEntryPoint);
  EXPECT_EQ(Instance.TableSeen, Fw.SystemTable());
  // Unloading needs the image's own Unload function first.
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, kLoadedImage));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Fw.UnloadImage(Image), EFI_UNSUPPORTED);
  Loaded->Unload = [](EFI_HANDLE) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
  EXPECT_EQ(Fw.UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(Instance.UnloadedImage, Image);
  EXPECT_EQ(Fw.FindImage(Image), nullptr);
}

// The real bytecode driver and EBC application of the build.
TEST(BytecodeDriverImageTest, ApplicationRunsThroughItAndIsUnloadedThroughIt) {
  hostfw::Firmware Fw;
  hostfw::ImageLoad Driver = Fw.LoadImageFile(BYTEVM_IMAGE);
  ASSERT_TRUE(Driver) << Driver.Error;
  ASSERT_EQ(Fw.StartImage(Driver.Handle), EFI_SUCCESS);
  hostfw::ImageLoad App = Fw.LoadImageFile(EBC_HELLO_IMAGE);
  ASSERT_TRUE(App) << App.Error;
  // Taken after loading and before starting, so that the difference covers only what the start
  // allocates.
  size_t BlocksBefore = Fw.LivePoolBlocks();
  EXPECT_EQ(Fw.StartImage(App.Handle), EFI_SUCCESS);
  EXPECT_EQ(Fw.ConsoleText(), "Hello from EBC!\n");
  EXPECT_GT(Fw.LivePoolBlocks(), BlocksBefore);  // the thunk and its record
  // An application that returned needs no Unload function; its thunks go with it.
  EXPECT_EQ(Fw.UnloadImage(App.Handle), EFI_SUCCESS);
  EXPECT_EQ(Fw.LivePoolBlocks(), BlocksBefore);
  auto *Ebc = static_cast<EFI_EBC_PROTOCOL *>(Fw.LocateProtocol(kEbcProtocol));
  ASSERT_NE(Ebc, nullptr);
  // The driver no longer knows the handle after the firmware's unload, so asking it directly is an
  // error.
  EXPECT_EQ(Ebc->UnloadImage(Ebc, App.Handle), EFI_INVALID_PARAMETER);
  // The driver stays: it returned success and has no Unload function.
  EXPECT_EQ(Fw.UnloadImage(Driver.Handle), EFI_UNSUPPORTED);
  EXPECT_TRUE(Fw.Failures().empty());
}

}  // namespace
