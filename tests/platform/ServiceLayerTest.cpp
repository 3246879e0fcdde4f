/*
 * Checks the drivers' service layer against a fake boot-services table, with no firmware running.
 * The fixture fills the table with static recording functions and passes it to
 * CaptureDriverGlobals, so the functions under test reach the fakes through the global
 * BootServices. Tests then compare the recorded call text, the simulated TPL or the arguments a
 * fake firmware volume received. The fakes keep their state in static members that outlive a test,
 * so SetUp has to put the Recorder's back to a known start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/BaseLib.h"
#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/LoadedImage.h"
#include "platform/PiHob.h"
#include "platform/OwnSection.h"
#include "platform/ProtocolNotify.h"
#include "platform/TplLock.h"

namespace {

// A boot-services table that records the calls the service layer makes.
struct Recorder {
  // Text of the calls in the order they arrive, with numbers in decimal. HandleProtocol adds
  // nothing here, so lookups never show up in an expected list.
  static inline std::vector<std::string> Calls;
  static inline EFI_TPL Tpl = TPL_APPLICATION;
  static inline EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  static inline EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  // Its address serves as the event handle and the registration value; the number stored in it is
  // never read.
  static inline UINT64 EventObject = 0;

  // Returns the level it replaces, as the UEFI service does; the lock test expects to find that
  // value in SavedTpl.
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL New) {
    Calls.push_back("RaiseTPL " + std::to_string(New));
    EFI_TPL Old = Tpl;
    Tpl = New;
    return Old;
  }
  static VOID EFIAPI RestoreTpl(EFI_TPL Old) {
    Calls.push_back("RestoreTPL " + std::to_string(Old));
    Tpl = Old;
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY, VOID *Context,
                                       EFI_EVENT *Event) {
    Calls.push_back("CreateEvent " + std::to_string(Type) + " " + std::to_string(NotifyTpl));
    *Event = &EventObject;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *, EFI_EVENT Event, VOID **Registration) {
    // The text ends in "?" when the event is not the one CreateEvent handed out, so a wrong handle
    // fails the comparison of the call list.
    Calls.push_back(Event == &EventObject ? "RegisterProtocolNotify event" : "RegisterProtocolNotify ?");
    *Registration = &EventObject;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    Calls.push_back(Event == &EventObject ? "SignalEvent event" : "SignalEvent ?");
    return EFI_SUCCESS;
  }
  // Answers from the two pointers a test sets. The loaded image is given for whatever handle is
  // asked, but the volume just for that image's DeviceHandle, so a caller has to go from image to
  // device to volume.
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
    const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
    const EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
    if (CompareGuid(Protocol, &LoadedImageGuid) && LoadedImage != nullptr) {
      *Interface = LoadedImage;
      return EFI_SUCCESS;
    }
    if (CompareGuid(Protocol, &VolumeGuid) && Volume != nullptr && LoadedImage != nullptr &&
        Handle == LoadedImage->DeviceHandle) {
      *Interface = Volume;
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }
};

// A fake volume's ReadSection that keeps its arguments for the test to inspect. SetUp does not
// reset these fields, so they hold the last call's values.
struct SectionRead {
  static inline EFI_GUID Name;
  static inline EFI_SECTION_TYPE Type;
  static inline UINTN Instance;
  static inline bool BufferWasNull;
  static inline UINTN SizeIn;
  static inline UINT8 Data[5] = {1, 2, 3, 4, 5};

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
    Name = *NameGuid;
    Type = SectionType;
    Instance = SectionInstance;
    // Buffer and BufferSize are both input and output, so their incoming values must be saved
    // before the lines below overwrite them.
    BufferWasNull = *Buffer == nullptr;
    SizeIn = *BufferSize;
    *Buffer = Data;
    *BufferSize = sizeof(Data);
    *AuthenticationStatus = 0;
    return EFI_SUCCESS;
  }
};

class ServiceLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.RaiseTPL = Recorder::RaiseTpl;
    Table.RestoreTPL = Recorder::RestoreTpl;
    Table.CreateEvent = Recorder::CreateEvent;
    Table.RegisterProtocolNotify = Recorder::RegisterProtocolNotify;
    Table.SignalEvent = Recorder::SignalEvent;
    Table.HandleProtocol = Recorder::HandleProtocol;
    System.BootServices = &Table;
    // Needed for every test: googletest builds a new fixture object each time, and the globals
    // point into its members.
    CaptureDriverGlobals(&ImageHandleObject, &System);
    // Cleared after the capture, so a test's expected list starts with its own first call.
    Recorder::Calls.clear();
    Recorder::Tpl = TPL_APPLICATION;
    Recorder::LoadedImage = nullptr;
    Recorder::Volume = nullptr;
  }
  EFI_BOOT_SERVICES Table = {};
  EFI_SYSTEM_TABLE System = {};
  UINT64 ImageHandleObject = 0;
};

TEST_F(ServiceLayer, EntryGlobalsComeFromTheSystemTable) {
  EXPECT_EQ(ImageHandle, &ImageHandleObject);
  EXPECT_EQ(SystemTable, &System);
  EXPECT_EQ(BootServices, &Table);
}

TEST_F(ServiceLayer, TplLockRaisesToItsLevelAndRestores) {
  EFI_LOCK Lock = EFI_INITIALIZE_LOCK_VARIABLE(TPL_NOTIFY);
  EXPECT_EQ(Lock.LockState, (UINTN)LOCK_RELEASED);
  // Set directly rather than through RaiseTpl, so it leaves no entry in Calls. The level then goes
  // from 8 to 16 on acquire and back to 8 on release.
  Recorder::Tpl = TPL_CALLBACK;
  AcquireLock(&Lock);
  EXPECT_EQ(Lock.LockState, (UINTN)LOCK_ACQUIRED);
  EXPECT_EQ(Lock.SavedTpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(Recorder::Tpl, (EFI_TPL)TPL_NOTIFY);
  ReleaseLock(&Lock);
  EXPECT_EQ(Lock.LockState, (UINTN)LOCK_RELEASED);
  EXPECT_EQ(Recorder::Tpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(Recorder::Calls, (std::vector<std::string>{"RaiseTPL 16", "RestoreTPL 8"}));
}

TEST_F(ServiceLayer, WaitForProtocolCreatesRegistersAndSignalsOnce) {
  EFI_GUID Protocol = {1, 2, 3, {4}};
  EXPECT_EQ(WaitForProtocol(&Protocol, TPL_CALLBACK, nullptr, nullptr), &Recorder::EventObject);
  // The order matters: the event must exist before it can be registered, and the signal comes
  // last. 512 is 0x200, EVT_NOTIFY_SIGNAL in UEFI, and 8 is TPL_CALLBACK.
  EXPECT_EQ(Recorder::Calls,
            (std::vector<std::string>{"CreateEvent 512 8", "RegisterProtocolNotify event", "SignalEvent event"}));
}

TEST_F(ServiceLayer, ReadOwnSectionNeedsLoadedImageDeviceAndVolume) {
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage = {};
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
  Volume.ReadSection = SectionRead::ReadSection;
  UINT64 Device = 0;
  VOID *Buffer = nullptr;
  UINTN Size = 0;

  // The steps build on one another: each adds one more piece of the chain, and the result stays
  // EFI_NOT_FOUND until the volume is in place, although the fake HandleProtocol itself answers
  // EFI_UNSUPPORTED.
  EXPECT_EQ(ReadOwnSection(EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);  // no loaded image
  Recorder::LoadedImage = &LoadedImage;
  EXPECT_EQ(ReadOwnSection(EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);  // null device handle
  LoadedImage.DeviceHandle = &Device;
  EXPECT_EQ(ReadOwnSection(EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);  // no volume
  Recorder::Volume = &Volume;

  Buffer = &Device;  // stale values must not reach the volume
  Size = 77;
  // Instance 2 differs from the 0 used above, so a fixed instance number would be caught below.
  ASSERT_EQ(ReadOwnSection(EFI_SECTION_RAW, 2, &Buffer, &Size), EFI_SUCCESS);
  const EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  EXPECT_TRUE(CompareGuid(&SectionRead::Name, &DriverFile));
  EXPECT_EQ(SectionRead::Type, EFI_SECTION_RAW);
  EXPECT_EQ(SectionRead::Instance, 2u);
  EXPECT_TRUE(SectionRead::BufferWasNull);
  EXPECT_EQ(SectionRead::SizeIn, 0u);
  // Compares addresses, not contents: the caller must get the very buffer the volume returned,
  // with its size of 5 replacing the stale 77.
  EXPECT_EQ(Buffer, SectionRead::Data);
  EXPECT_EQ(Size, sizeof(SectionRead::Data));
}

}  // namespace
