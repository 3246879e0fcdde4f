// What ebc-run does with an EBC image, on bytevm.efi in the emulated firmware core: an
// ebc-cc driver-model driver (the firmware test's ebc-binding-driver.efi) kept resident on
// an image handle of its own, its protocols called after its entry point has returned and
// its unload through ebc-run's resident unload code; the keep-or-free decision for each
// subsystem and entry status; and the unload code's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "apps/ebc-run/StartEbcImage.h"
#include "hostfw/Firmware.h"
#include "platform/DriverGlobals.h"
#include "tests/firmware/BindingTest.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

// hostfw has no page allocator: pages from the host heap, counted, so that a test sees
// every allocation returned.
std::map<EFI_PHYSICAL_ADDRESS, UINTN> Pages;
std::map<EFI_PHYSICAL_ADDRESS, EFI_MEMORY_TYPE> PageTypes;

EFI_STATUS EFIAPI HeapAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE Type, UINTN Count,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Count * EFI_PAGE_SIZE);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  Pages[*Memory] = Count;
  PageTypes[*Memory] = Type;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HeapFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Count) {
  auto Found = Pages.find(Memory);
  if (Found == Pages.end() || Found->second != Count) return EFI_NOT_FOUND;
  std::free(reinterpret_cast<void *>(Memory));
  Pages.erase(Found);
  return EFI_SUCCESS;
}

std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

const EFI_GUID kLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kImagePath = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kResident = EBC_RUN_RESIDENT_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kBinding = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
const EFI_GUID kName = EFI_COMPONENT_NAME2_PROTOCOL_GUID_INIT;

// Unload functions a test puts into a loaded image, each counting its calls.
int UnloadCalls = 0;
EFI_STATUS EFIAPI RefusingUnload(EFI_HANDLE) {
  ++UnloadCalls;
  return EFI_ACCESS_DENIED;
}
EFI_STATUS EFIAPI AgreeingUnload(EFI_HANDLE) {
  ++UnloadCalls;
  return EFI_SUCCESS;
}

class StartEbcImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostfw::ImageLoad Load = Fw.LoadImageFile(BYTEVM_IMAGE);
    ASSERT_TRUE(Load) << Load.Error;
    ASSERT_EQ(Fw.StartImage(Load.Handle), EFI_SUCCESS);
    Ebc = static_cast<EFI_EBC_PROTOCOL *>(Fw.LocateProtocol(kEbc));
    ASSERT_NE(Ebc, nullptr);
    Fw.BootServices()->AllocatePages = HeapAllocatePages;
    Fw.BootServices()->FreePages = HeapFreePages;
    Runner = Fw.CreateHostImageHandle("ebc-run");
    CaptureDriverGlobals(Runner, Fw.SystemTable());
    auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Runner, kLoadedImage));
    Origin = {Runner, Loaded->DeviceHandle, nullptr, u"drivers\\ebc-binding-driver.efi"};
    UnloadCalls = 0;
  }
  void TearDown() override {
    EXPECT_TRUE(Pages.empty()) << "pages left allocated";
    EXPECT_TRUE(Fw.Failures().empty()) << Fw.Failures().front();
    Pages.clear();
  }
  // Lays out File and runs it as ebc-run does.
  EFI_STATUS Start(const std::vector<uint8_t> &File) {
    EBC_LOAD_ERROR Error;
    EFI_STATUS Status = LayOutEbcImage(File.data(), File.size(), &Image, &Error);
    if (EFI_ERROR(Status)) return Status;
    return StartEbcImage(Ebc, &Origin, &Image, &Result, &Error);
  }
  template <typename T>
  T *On(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    return static_cast<T *>(Fw.HandleProtocol(Handle, Guid));
  }
  bool IsHandle(EFI_HANDLE Handle) {
    for (EFI_HANDLE Each : Fw.LocateHandles()) {
      if (Each == Handle) return true;
    }
    return false;
  }

  const EFI_GUID kEbc = EFI_EBC_PROTOCOL_GUID_INIT;
  hostfw::Firmware Fw;
  EFI_EBC_PROTOCOL *Ebc = nullptr;
  EFI_HANDLE Runner = nullptr;
  EBC_IMAGE_ORIGIN Origin;
  EBC_LOADED_IMAGE Image;
  EBC_RUN_RESULT Result;
};

TEST_F(StartEbcImageTest, KeepsADriverModelDriverResidentAndUnloadsIt) {
  ASSERT_EQ(Start(ReadFile(BINDING_DRIVER_IMAGE)), EFI_SUCCESS);
  EXPECT_EQ(Result.Returned, EFI_SUCCESS);
  EFI_HANDLE Driver = Result.Resident;
  ASSERT_NE(Driver, nullptr);
  EXPECT_NE(Driver, Runner);
  EXPECT_NE(Fw.ConsoleText().find("Driver Binding and Component Name 2 installed"), std::string::npos);

  auto *Loaded = On<EFI_LOADED_IMAGE_PROTOCOL>(Driver, kLoadedImage);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(Loaded->ParentHandle, Runner);
  EXPECT_EQ(Loaded->SystemTable, Fw.SystemTable());
  EXPECT_EQ(Loaded->DeviceHandle, Origin.DeviceHandle);
  EXPECT_EQ(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Loaded->ImageBase), Image.Base);
  EXPECT_EQ(Loaded->ImageSize, Image.Size);
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(PageTypes[Image.Base], EfiBootServicesCode);
  EXPECT_EQ(Loaded->LoadOptionsSize, 0u);
  EXPECT_NE(Loaded->Unload, nullptr) << "set by the driver";
  // FilePath: the file's node, rooted, then the end node; the device has no path of its
  // own here, so the loaded image device path is the same bytes.
  const std::u16string Name = u"\\drivers\\ebc-binding-driver.efi";
  const size_t NodeSize = 4 + (Name.size() + 1) * 2;
  std::vector<uint8_t> Expected = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, uint8_t(NodeSize), uint8_t(NodeSize >> 8)};
  const auto *Characters = reinterpret_cast<const uint8_t *>(Name.c_str());
  Expected.insert(Expected.end(), Characters, Characters + (Name.size() + 1) * 2);
  Expected.insert(Expected.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  const auto *FilePath = static_cast<const uint8_t *>(Loaded->FilePath);
  EXPECT_EQ(std::vector<uint8_t>(FilePath, FilePath + Expected.size()), Expected);
  const auto *ImagePath = On<uint8_t>(Driver, kImagePath);
  ASSERT_NE(ImagePath, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(ImagePath, ImagePath + Expected.size()), Expected);

  // The driver's protocols, called through their thunks after its entry point returned.
  auto *Binding = On<EFI_DRIVER_BINDING_PROTOCOL>(Driver, kBinding);
  ASSERT_NE(Binding, nullptr);
  EXPECT_EQ(Binding->DriverBindingHandle, Driver);
  auto *Names = On<EFI_COMPONENT_NAME2_PROTOCOL>(Driver, kName);
  ASSERT_NE(Names, nullptr);
  CHAR16 *DriverName = nullptr;
  CHAR8 English[] = "en", French[] = "fr";
  ASSERT_EQ(Names->GetDriverName(Names, English, &DriverName), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(DriverName), u"EBC test scaler driver");
  EXPECT_EQ(Names->GetDriverName(Names, French, &DriverName), EFI_UNSUPPORTED);
  CHAR16 *ControllerName = nullptr;
  EXPECT_EQ(Names->GetControllerName(Names, Runner, nullptr, English, &ControllerName), EFI_UNSUPPORTED)
      << "not a controller it manages";

  auto *Resident = On<EBC_RUN_RESIDENT_IMAGE_PROTOCOL>(Driver, kResident);
  ASSERT_NE(Resident, nullptr);
  EXPECT_EQ(Resident->UnloadImage(Runner), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(IsHandle(Driver));
  ASSERT_EQ(Resident->UnloadImage(Driver), EFI_SUCCESS);
  EXPECT_NE(Fw.ConsoleText().find("ebc-binding-driver: unloaded"), std::string::npos);
  EXPECT_FALSE(IsHandle(Driver)) << "every protocol off the handle";
  EXPECT_EQ(Ebc->UnloadImage(Ebc, Driver), EFI_INVALID_PARAMETER) << "its thunks already freed";
}

// An EBC image of the subsystem that returns Status: MOVIqq R7, Status; RET.
std::vector<uint8_t> ReturningImage(uint16_t Subsystem, EFI_STATUS Status) {
  ebcimage::EbcImageContents Contents;
  Contents.Code = {0xF7, 0x37};  // MOVIqq R7, imm64
  for (int Byte = 0; Byte < 8; ++Byte) Contents.Code.push_back(uint8_t(Status >> (8 * Byte)));
  Contents.Code.insert(Contents.Code.end(), {0x04, 0x00});
  Contents.Subsystem = Subsystem;
  return ebcimage::WriteEbcImage(Contents);
}

TEST_F(StartEbcImageTest, KeepsOnlyDriversWhoseEntryPointSucceeded) {
  struct Case {
    const char *Name;
    uint16_t Subsystem;
    EFI_STATUS Returned;
    bool Resident;
    EFI_MEMORY_TYPE CodeType;
  };
  const EFI_STATUS kWarning = 1;  // EFI_WARN_UNKNOWN_GLYPH: a warning is no failure
  const Case Cases[] = {
      {"application", ebcimage::kSubsystemEfiApplication, EFI_SUCCESS, false, EfiLoaderCode},
      {"failing application", ebcimage::kSubsystemEfiApplication, EFI_ABORTED, false, EfiLoaderCode},
      {"boot-service driver", ebcimage::kSubsystemEfiBootServiceDriver, EFI_SUCCESS, true, EfiBootServicesCode},
      {"failing boot-service driver", ebcimage::kSubsystemEfiBootServiceDriver, EFI_ABORTED, false,
       EfiBootServicesCode},
      {"runtime driver with a warning", ebcimage::kSubsystemEfiRuntimeDriver, kWarning, true, EfiRuntimeServicesCode},
      {"failing runtime driver", ebcimage::kSubsystemEfiRuntimeDriver, EFI_DEVICE_ERROR, false, EfiRuntimeServicesCode},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Handles = Fw.LocateHandles().size();
    ASSERT_EQ(Start(ReturningImage(C.Subsystem, C.Returned)), EFI_SUCCESS);
    EXPECT_EQ(Result.Returned, C.Returned);
    EXPECT_EQ(Result.Resident != nullptr, C.Resident);
    if (!C.Resident) {
      EXPECT_EQ(Fw.LocateHandles().size(), Handles) << "the driver's handle is gone again";
      EXPECT_TRUE(Pages.empty());
      continue;
    }
    EXPECT_EQ(PageTypes[Image.Base], C.CodeType);
    auto *Loaded = On<EFI_LOADED_IMAGE_PROTOCOL>(Result.Resident, kLoadedImage);
    ASSERT_NE(Loaded, nullptr);
    EXPECT_EQ(Loaded->ImageCodeType, C.CodeType);
    EXPECT_EQ(Loaded->ImageDataType, EFI_MEMORY_TYPE(C.CodeType + 1));
    // These drivers set no Unload, so only the test's own makes them go.
    auto *Resident = On<EBC_RUN_RESIDENT_IMAGE_PROTOCOL>(Result.Resident, kResident);
    ASSERT_NE(Resident, nullptr);
    EXPECT_EQ(Resident->UnloadImage(Result.Resident), EFI_UNSUPPORTED);
    Loaded->Unload = AgreeingUnload;
    ASSERT_EQ(Resident->UnloadImage(Result.Resident), EFI_SUCCESS);
    EXPECT_EQ(Fw.LocateHandles().size(), Handles);
    EXPECT_TRUE(Pages.empty());
  }
}

TEST_F(StartEbcImageTest, AnUnloadThatFailsLeavesTheImageInPlace) {
  ASSERT_EQ(Start(ReturningImage(ebcimage::kSubsystemEfiBootServiceDriver, EFI_SUCCESS)), EFI_SUCCESS);
  EFI_HANDLE Driver = Result.Resident;
  ASSERT_NE(Driver, nullptr);
  auto *Loaded = On<EFI_LOADED_IMAGE_PROTOCOL>(Driver, kLoadedImage);
  auto *Resident = On<EBC_RUN_RESIDENT_IMAGE_PROTOCOL>(Driver, kResident);
  Loaded->Unload = RefusingUnload;
  EXPECT_EQ(Resident->UnloadImage(Driver), EFI_ACCESS_DENIED);
  EXPECT_EQ(UnloadCalls, 1);
  EXPECT_TRUE(IsHandle(Driver));
  EXPECT_EQ(Pages.size(), 1u);
  EXPECT_EQ(On<EBC_RUN_RESIDENT_IMAGE_PROTOCOL>(Driver, kResident), Resident);
  // A later Unload that agrees takes it all.
  Loaded->Unload = AgreeingUnload;
  EXPECT_EQ(Resident->UnloadImage(Driver), EFI_SUCCESS);
  EXPECT_EQ(UnloadCalls, 2);
  EXPECT_FALSE(IsHandle(Driver));
}

}  // namespace
