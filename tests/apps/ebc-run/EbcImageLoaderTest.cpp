// ebc-run's loader on images from the EBC image writer: layout, DIR64 relocation and the
// thunk of a good image, and the refusal (reason, file offset, nothing kept) of each
// malformed one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/DriverGlobals.h"
#include "platform/PeImage.h"
#include "tools/ebc-image/EbcImageWriter.h"
#include "apps/ebc-run/EbcImageLoader.h"

namespace {

// Pages from the host heap, counted so that a test sees every allocation returned.
std::map<EFI_PHYSICAL_ADDRESS, UINTN> Pages;

EFI_STATUS EFIAPI FakeAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN Count, EFI_PHYSICAL_ADDRESS *Memory) {
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Count * EFI_PAGE_SIZE);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Block, 0xCC, Count * EFI_PAGE_SIZE);  // the loader must clear what it uses
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  Pages[*Memory] = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Count) {
  auto Found = Pages.find(Memory);
  if (Found == Pages.end() || Found->second != Count) return EFI_NOT_FOUND;
  std::free(reinterpret_cast<void *>(Memory));
  Pages.erase(Found);
  return EFI_SUCCESS;
}

struct FakeEbc {
  EFI_EBC_PROTOCOL Protocol;
  std::vector<void *> Entries;
  std::vector<EFI_HANDLE> Unloaded;
  EFI_STATUS ThunkStatus = EFI_SUCCESS;
};
FakeEbc *Ebc;
uint8_t ThunkCode[16];

EFI_STATUS EFIAPI FakeCreateThunk(EFI_EBC_PROTOCOL *, EFI_HANDLE, VOID *Entry, VOID **Thunk) {
  if (EFI_ERROR(Ebc->ThunkStatus)) return Ebc->ThunkStatus;
  Ebc->Entries.push_back(Entry);
  *Thunk = ThunkCode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeUnloadImage(EFI_EBC_PROTOCOL *, EFI_HANDLE Owner) {
  Ebc->Unloaded.push_back(Owner);
  return EFI_SUCCESS;
}

EFI_HANDLE const kOwner = reinterpret_cast<EFI_HANDLE>(0x1234);

class EbcImageLoaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::memset(&Services, 0, sizeof(Services));
    Services.AllocatePages = FakeAllocatePages;
    Services.FreePages = FakeFreePages;
    BootServices = &Services;
    Fake.Protocol = {FakeCreateThunk, FakeUnloadImage, nullptr, nullptr};
    Ebc = &Fake;
    // Code: MOVIqq R1 (its immediate, the address of .data, is relocated), RET; .data
    // holds the address of the code's start.
    Contents.Code = {0x77, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x00};
    Contents.Data.assign(16, 0);
    Contents.Addresses = {{ebcimage::Section::Text, 2, ebcimage::Section::Data, 8},
                          {ebcimage::Section::Data, 0, ebcimage::Section::Text, 0}};
    File = ebcimage::WriteEbcImage(Contents);
    PeAt = Read32(IMAGE_DOS_LFANEW_OFFSET);
    OptionalAt = PeAt + 4 + sizeof(IMAGE_FILE_HEADER);
    SectionsAt = OptionalAt + Read16(PeAt + 4 + OFFSET_OF(IMAGE_FILE_HEADER, SizeOfOptionalHeader));
  }
  void TearDown() override {
    EXPECT_TRUE(Pages.empty()) << "pages left allocated";
    BootServices = nullptr;
  }
  uint32_t Read32(size_t At) const {
    uint32_t Value;
    std::memcpy(&Value, File.data() + At, 4);
    return Value;
  }
  uint16_t Read16(size_t At) const {
    uint16_t Value;
    std::memcpy(&Value, File.data() + At, 2);
    return Value;
  }
  void Write32(size_t At, uint32_t Value) { std::memcpy(File.data() + At, &Value, 4); }
  void Write16(size_t At, uint16_t Value) { std::memcpy(File.data() + At, &Value, 2); }
  // The file offset of the header of the section named Name.
  size_t SectionHeader(const char *Name) const {
    uint16_t Count = Read16(PeAt + 4 + OFFSET_OF(IMAGE_FILE_HEADER, NumberOfSections));
    for (size_t Index = 0; Index < Count; ++Index) {
      size_t At = SectionsAt + Index * sizeof(IMAGE_SECTION_HEADER);
      if (std::strncmp(reinterpret_cast<const char *>(File.data() + At), Name, 8) == 0) return At;
    }
    ADD_FAILURE() << "no section " << Name;
    return 0;
  }
  EFI_STATUS Load() { return LoadEbcImage(&Fake.Protocol, kOwner, File.data(), File.size(), &Image, &Error); }

  EFI_BOOT_SERVICES Services;
  FakeEbc Fake;
  ebcimage::EbcImageContents Contents;
  std::vector<uint8_t> File;
  size_t PeAt = 0, OptionalAt = 0, SectionsAt = 0;
  EBC_LOADED_IMAGE Image;
  EBC_LOAD_ERROR Error;
};

TEST_F(EbcImageLoaderTest, LaysOutRelocatesAndThunksAGoodImage) {
  ASSERT_EQ(Load(), EFI_SUCCESS) << (Error.Reason ? Error.Reason : "");
  ASSERT_NE(Image.Base, 0u);
  auto *Base = reinterpret_cast<uint8_t *>(Image.Base);
  uint32_t Text = ebcimage::SectionRva(Contents, ebcimage::Section::Text);
  uint32_t Data = ebcimage::SectionRva(Contents, ebcimage::Section::Data);
  EXPECT_EQ(Image.Entry, reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(ThunkCode));
  ASSERT_EQ(Fake.Entries.size(), 1u);
  EXPECT_EQ(Fake.Entries[0], Base + Text + Contents.EntryOffset);
  EXPECT_EQ(std::memcmp(Base, File.data(), 2), 0) << "headers copied";
  uint64_t Immediate, Stored;
  std::memcpy(&Immediate, Base + Text + 2, 8);
  std::memcpy(&Stored, Base + Data, 8);
  EXPECT_EQ(Immediate, reinterpret_cast<uint64_t>(Base + Data + 8));
  EXPECT_EQ(Stored, reinterpret_cast<uint64_t>(Base + Text));
  EXPECT_EQ(Base[Text + 10], 0x04);
  UnloadEbcImage(&Fake.Protocol, kOwner, &Image);
  EXPECT_EQ(Fake.Unloaded, std::vector<EFI_HANDLE>{kOwner});
  EXPECT_EQ(Image.Base, 0u);
  UnloadEbcImage(&Fake.Protocol, kOwner, &Image);  // a second unload does nothing
  EXPECT_EQ(Fake.Unloaded.size(), 1u);
}

TEST_F(EbcImageLoaderTest, ZeroFillsTheDataBeyondItsRawBytes) {
  // 1 MiB of zero fill after .data, the code's address pointing into it: the pages come
  // filled with 0xCC, and the file holds none of it.
  Contents.ZeroFill = 1 << 20;
  Contents.Addresses[0] = {ebcimage::Section::Text, 2, ebcimage::Section::ZeroFill, 16};
  File = ebcimage::WriteEbcImage(Contents);
  ASSERT_LT(File.size(), 4096u);
  ASSERT_EQ(Load(), EFI_SUCCESS) << (Error.Reason ? Error.Reason : "");
  auto *Base = reinterpret_cast<uint8_t *>(Image.Base);
  uint32_t Text = ebcimage::SectionRva(Contents, ebcimage::Section::Text);
  uint32_t Zero = ebcimage::SectionRva(Contents, ebcimage::Section::ZeroFill);
  uint64_t Immediate;
  std::memcpy(&Immediate, Base + Text + 2, 8);
  EXPECT_EQ(Immediate, reinterpret_cast<uint64_t>(Base + Zero + 16));
  size_t NonZero = 0;
  for (size_t At = 0; At < Contents.ZeroFill; ++At) NonZero += Base[Zero + At] != 0;
  EXPECT_EQ(NonZero, 0u);
  UnloadEbcImage(&Fake.Protocol, kOwner, &Image);
}

TEST_F(EbcImageLoaderTest, RefusesMalformedImagesNamingTheFieldAndKeepsNothing) {
  struct Case {
    const char *Name;
    std::function<size_t(EbcImageLoaderTest &)> Break;  // returns the offset reported
    const char *Reason;
  };
  const size_t kRelocDirectory =
      OFFSET_OF(IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * IMAGE_DIRECTORY_ENTRY_BASERELOC;
  const std::vector<Case> Cases = {
      {"no MZ",
       [](auto &T) {
         T.File[0] = 'X';
         return size_t{0};
       },
       "no MZ signature"},
      {"PE offset past the end",
       [](auto &T) {
         T.Write32(IMAGE_DOS_LFANEW_OFFSET, 0xFFFFFFF0);
         return size_t{IMAGE_DOS_LFANEW_OFFSET};
       },
       "no PE signature"},
      {"x64 machine",
       [](auto &T) {
         T.Write16(T.PeAt + 4, IMAGE_FILE_MACHINE_X64);
         return T.PeAt + 4;
       },
       "machine type is not EBC"},
      {"PE32 magic",
       [](auto &T) {
         T.Write16(T.OptionalAt, 0x10B);
         return T.OptionalAt;
       },
       "not PE32+"},
      {"entry outside the image",
       [](auto &T) {
         T.Write32(T.OptionalAt + 16, 0x7FFFFFFF);
         return T.OptionalAt + 16;
       },
       "entry point lies outside"},
      {"section data past the end of the file",
       [](auto &T) {
         size_t At = T.SectionHeader(".data") + OFFSET_OF(IMAGE_SECTION_HEADER, PointerToRawData);
         T.Write32(At, static_cast<uint32_t>(T.File.size()));
         return At;
       },
       "section data lie outside the file"},
      {"section outside SizeOfImage",
       [](auto &T) {
         size_t At = T.SectionHeader(".data") + OFFSET_OF(IMAGE_SECTION_HEADER, VirtualAddress);
         T.Write32(At, 0xFFFFF000);
         return At;
       },
       "section lies outside SizeOfImage"},
      {"relocation directory outside the image",
       [kRelocDirectory](auto &T) {
         T.Write32(T.OptionalAt + kRelocDirectory, 0x00100000);
         return T.OptionalAt + kRelocDirectory;
       },
       "relocation directory lies outside"},
      {"HIGHLOW relocation",
       [](auto &T) {
         // The first entry, after the block header; reported by its image offset.
         size_t Header = T.SectionHeader(".reloc");
         size_t At = T.Read32(Header + OFFSET_OF(IMAGE_SECTION_HEADER, PointerToRawData)) + 8;
         T.Write16(At, static_cast<uint16_t>((3 << 12) | (T.Read16(At) & 0xFFF)));
         return size_t{T.Read32(Header + OFFSET_OF(IMAGE_SECTION_HEADER, VirtualAddress)) + 8};
       },
       "relocation type other than DIR64"},
  };
  const std::vector<uint8_t> Good = File;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    File = Good;
    size_t Offset = C.Break(*this);
    EXPECT_EQ(Load(), EFI_LOAD_ERROR);
    ASSERT_NE(Error.Reason, nullptr);
    EXPECT_NE(std::string(Error.Reason).find(C.Reason), std::string::npos) << Error.Reason;
    EXPECT_EQ(Error.Offset, Offset);
    EXPECT_EQ(Image.Base, 0u);
    EXPECT_TRUE(Pages.empty());
    EXPECT_TRUE(Fake.Entries.empty());
  }
  // A file cut short anywhere in its headers is refused too.
  for (size_t Size : {size_t{0}, size_t{2}, size_t{IMAGE_DOS_LFANEW_OFFSET + 3}, PeAt + 20, SectionsAt + 8}) {
    SCOPED_TRACE(Size);
    EXPECT_EQ(LoadEbcImage(&Fake.Protocol, kOwner, Good.data(), Size, &Image, &Error), EFI_LOAD_ERROR);
    EXPECT_TRUE(Pages.empty());
  }
}

TEST_F(EbcImageLoaderTest, ARefusedThunkFreesThePages) {
  Fake.ThunkStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Load(), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(std::string(Error.Reason).find("CreateThunk"), std::string::npos);
  EXPECT_EQ(Image.Base, 0u);
}

}  // namespace
