// The image, page, event-group, runtime and console services, called through the tables
// as programs call them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hostfw/Firmware.h"
#include "hostfw/PoolGuard.h"
#include "platform/BootServiceTypes.h"
#include "platform/EventGroups.h"
#include "platform/LoadFile.h"
#include "platform/LoadedImage.h"
#include "platform/RuntimeServiceTypes.h"
#include "platform/TextOutputMode.h"
#include "tests/hostfw/TestFiles.h"
#include "tests/hostfw/smoke/SmokeProtocol.h"

namespace {

const EFI_GUID kSmokeProtocol = SMOKE_PROTOCOL_GUID_INIT;
const EFI_GUID kLoadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID_INIT;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;

class BootServicesTest : public ::testing::Test {
 protected:
  BootServicesTest() : Bs(Fw.BootServices()), Rt(Fw.RuntimeServices()) {
    // Failures provoked on purpose go to an empty hook; a test that wants their text reads it from
    // Fw.Failures().
    Fw.SetFailureHook([](const std::string &) {});
    Parent = Fw.CreateHostImageHandle("parent");
  }
  // Returns the key of the present memory map. Any later change to the map makes that key stale,
  // so callers fetch it right before they need it.
  UINTN MapKey() {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    // With a size of zero the call can only report how much room the map needs.
    Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
    std::vector<uint8_t> Map(Size + 4096);
    // Size goes in as the capacity of the buffer, which has 4096 bytes to spare, and comes back as
    // the bytes used.
    Size = Map.size();
    EXPECT_EQ(
        Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version),
        EFI_SUCCESS);
    return Key;
  }

  // Must stay declared ahead of Bs and Rt: members are initialised in declaration order, and both
  // pointers are taken from Fw.
  hostfw::Firmware Fw;
  EFI_BOOT_SERVICES *Bs;
  EFI_RUNTIME_SERVICES *Rt;
  EFI_HANDLE Parent;
};

// A LoadFile protocol that hands out one file, with the path it was asked for noted.
struct FileServer {
  EFI_LOAD_FILE_PROTOCOL Protocol;
  std::vector<uint8_t> Bytes;
  int Calls = 0;
};
// ServeFile finds its bytes through this pointer and ignores the protocol pointer it is given, so
// a test has to set it before loading through the device.
FileServer *Server;
EFI_STATUS EFIAPI ServeFile(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *Size, VOID *Buffer) {
  // Size queries are counted as well, not only the calls that deliver the file.
  Server->Calls++;
  // A missing or short buffer gets the needed size back, so that the caller can allocate and call
  // again.
  if (Buffer == nullptr || *Size < Server->Bytes.size()) {
    *Size = Server->Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Server->Bytes.data(), Server->Bytes.size());
  *Size = Server->Bytes.size();
  return EFI_SUCCESS;
}

TEST_F(BootServicesTest, LoadImageFromABufferAndFromLoadFile) {
  std::vector<uint8_t> Smoke = ReadBytes(SMOKE_IMAGE);
  EFI_HANDLE Image = nullptr;
  // With neither a path nor a buffer there is nothing to load from.
  EXPECT_EQ(Bs->LoadImage(FALSE, Parent, nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LoadImage(FALSE, nullptr, nullptr, Smoke.data(), Smoke.size(), &Image), EFI_INVALID_PARAMETER);
  // In a PE file the first 64 bytes are just the DOS header, so the headers it points to lie
  // outside this buffer.
  std::vector<uint8_t> Bad(Smoke.begin(), Smoke.begin() + 64);
  EXPECT_EQ(Bs->LoadImage(FALSE, Parent, nullptr, Bad.data(), Bad.size(), &Image), EFI_LOAD_ERROR);
  ASSERT_EQ(Bs->LoadImage(FALSE, Parent, nullptr, Smoke.data(), Smoke.size(), &Image), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, kLoadedImageGuid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ParentHandle, Parent);
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  // Unloading an image that never started needs no Unload function.
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
  // Image still holds the old value, but the unload ended the handle, so it must be refused.
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);

  // From a device whose device path is a prefix of the one asked for, through LoadFile.
  FileServer Files{{ServeFile}, Smoke};
  Server = &Files;
  // A vendor node of 20 bytes, made of a 4-byte header and a 16-byte GUID of nines, followed by
  // the 4-byte end node.
  static uint8_t DevicePath[] = {HARDWARE_DEVICE_PATH,
                                 HW_VENDOR_DP,
                                 20,
                                 0,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 9,
                                 END_DEVICE_PATH_TYPE,
                                 END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                 4,
                                 0};
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Device, &kLoadFileGuid, &Files.Protocol, &kDevicePathGuid,
                                                  DevicePath, nullptr),
            EFI_SUCCESS);
  // The device's path, a file node "\a.efi", the end.
  std::vector<uint8_t> Path(DevicePath, DevicePath + 20);
  // Six characters and the NUL take 14 bytes, so the node built next has a length of 18.
  const char16_t Name[] = u"\\a.efi";
  Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, uint8_t(4 + sizeof(Name)), 0});
  Path.insert(Path.end(), reinterpret_cast<const uint8_t *>(Name),
              reinterpret_cast<const uint8_t *>(Name) + sizeof(Name));
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  ASSERT_EQ(Bs->LoadImage(FALSE, Parent, Path.data(), nullptr, 0, &Image), EFI_SUCCESS);
  // One call to learn the size, and one to fill the buffer.
  EXPECT_EQ(Files.Calls, 2);
  Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, kLoadedImageGuid));
  // The device was never named to LoadImage; it was found by matching its path against the start
  // of the requested one.
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  ASSERT_NE(Loaded->FilePath, nullptr);
  // FilePath holds what is left after the 20 bytes of the device's own path: the file node and the
  // end node.
  EXPECT_EQ(std::memcmp(Loaded->FilePath, Path.data() + 20, Path.size() - 20), 0);
  // Started through the service: the smoke driver installs its protocol and stays.
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(Fw.LocateProtocol(kSmokeProtocol), nullptr);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_UNSUPPORTED);  // resident, and no Unload function
}

TEST_F(BootServicesTest, PagesOfEachAllocateTypeAndTheMapKey) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINTN Key = MapKey();
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0u);
  // Writes to every byte of the three pages, which shows that the address is backed by real
  // memory.
  std::memset(reinterpret_cast<void *>(Address), 0xA5, 3 * EFI_PAGE_SIZE);
  UINTN Key2 = MapKey();
  EXPECT_NE(Key2, Key);
  // The middle page goes; the outer two stay allocated, a second free of it is refused.
  EXPECT_EQ(Bs->FreePages(Address + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Address + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  // An address that is not page aligned is a bad parameter, which is a different answer from an
  // aligned page that is not allocated.
  EXPECT_EQ(Bs->FreePages(Address + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePages(Address, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Address + 2 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  // Below a limit, then exactly at an address that is free, and not where pages are.
  EFI_PHYSICAL_ADDRESS Limited = 0xFFFFFFFF;
  // For this type the address goes in as the highest one allowed and comes back as the start of
  // the run.
  ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &Limited), EFI_SUCCESS);
  // The limit applies to the last byte, hence the - 1: two pages at 0xFFFFE000 would end exactly
  // at 0xFFFFFFFF and still be valid.
  EXPECT_LE(Limited + 2 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
  // The page directly after the two allocated ones. Taken names the first of those two, so asking
  // for it has to fail.
  EFI_PHYSICAL_ADDRESS Exact = Limited + 2 * EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Taken = Limited;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Taken), EFI_NOT_FOUND);
  Bs->FreePages(Limited, 2);
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesCode, 1, &Exact), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Exact, 1), EFI_SUCCESS);
  // The three valid types are numbered 0 to 2, so 3 is the first value out of range.
  EXPECT_EQ(Bs->AllocatePages(static_cast<EFI_ALLOCATE_TYPE>(3), EfiLoaderData, 1, &Address), EFI_INVALID_PARAMETER);
  // Conventional memory is the type of free memory in the map, so it cannot be asked for in an
  // allocation.
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
}

// Whether a descriptor of the memory map covers Address.
bool InMemoryMap(EFI_BOOT_SERVICES *Bs, EFI_PHYSICAL_ADDRESS Address) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // Counted in whole descriptors, with eight to spare beyond the size first reported.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(Size / sizeof(EFI_MEMORY_DESCRIPTOR) + 8);
  Size = Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  EXPECT_EQ(Bs->GetMemoryMap(&Size, Map.data(), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  for (size_t Index = 0; Index < Size / DescriptorSize; Index++) {
    const EFI_MEMORY_DESCRIPTOR &D = Map[Index];
    // Comparing the distance from the start avoids computing an end address that might overflow.
    // The end is exclusive: two pages at 0x1000 cover 0x1000 to 0x2FFF.
    if (Address >= D.PhysicalStart && Address - D.PhysicalStart < D.NumberOfPages * EFI_PAGE_SIZE) return true;
  }
  return false;
}

std::string Hex(uint64_t Value) {
  // Large enough for the longest result: "0x", 16 digits and the NUL make 19 characters.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// A guard page follows each run of pages, outside the memory map; an AllocateAddress of
// it is given exactly that address, and the run before goes on unguarded. A bad
// FreePages is reported with the run it concerns.
TEST_F(BootServicesTest, GuardPagesLeaveEveryAddressToTheCaller) {
  std::vector<std::string> Reports;
  // Collects the reports in order, so that the end of the test can check their number and match
  // each one to the call that caused it.
  Fw.SetMemoryErrorHook([&Reports](const std::string &Report) { Reports.push_back(Report); });
  constexpr uint64_t P = EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Run = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Run), EFI_SUCCESS);
  // Eight bytes into the guard page of a two-page run is 2 * 4096 + 8 = 8200, or 0x2008, the
  // offset expected in the text.
  EXPECT_NE(hostfw::DescribeGuardPageAccess(Run + 2 * P + 8)
                .find("memory error: overrun of 2 pages at " + Hex(Run) +
                      " (EfiBootServicesData): an access at +0x2008, in the guard page after them"),
            std::string::npos);
  // The last byte of the run itself belongs to the caller, and the empty string says that no guard
  // page is involved.
  EXPECT_EQ(hostfw::DescribeGuardPageAccess(Run + 2 * P - 1), "");
  EXPECT_TRUE(InMemoryMap(Bs, Run + P));
  EXPECT_FALSE(InMemoryMap(Bs, Run + 2 * P));

  // The guard page asked for by address.
  EFI_PHYSICAL_ADDRESS Next = Run + 2 * P;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Next), EFI_SUCCESS);
  EXPECT_EQ(Next, Run + 2 * P);
  // The page was a guard a moment ago; filling it shows that it can now be written.
  std::memset(reinterpret_cast<void *>(Next), 0x5A, P);
  EXPECT_EQ(hostfw::DescribeGuardPageAccess(Next), "");
  EXPECT_TRUE(InMemoryMap(Bs, Next));

  // Below a limit, the run ends at or below it; its guard lies above, and the caller may
  // have that page too.
  EFI_PHYSICAL_ADDRESS Limited = 0xFFFFFFFF;
  ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 3, &Limited), EFI_SUCCESS);
  EXPECT_LE(Limited + 3 * P - 1, 0xFFFFFFFFu);
  EXPECT_NE(hostfw::DescribeGuardPageAccess(Limited + 3 * P).find("overrun of 3 pages at " + Hex(Limited)),
            std::string::npos);
  // First the page just past the run was described as its guard, and now the same page is claimed
  // by address.
  EFI_PHYSICAL_ADDRESS After = Limited + 3 * P;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &After), EFI_SUCCESS);
  EXPECT_EQ(After, Limited + 3 * P);
  EXPECT_EQ(Bs->FreePages(After, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Limited, 3), EFI_SUCCESS);
  // Everything up to here was legitimate, so no report may exist yet. This has to be checked
  // before the bad calls below add theirs.
  EXPECT_TRUE(Reports.empty());

  // A range over two runs, the last page freed twice (it became the guard of the page
  // before it), and pages never allocated.
  EXPECT_EQ(Bs->FreePages(Run, 3), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(Run + P, 1), EFI_SUCCESS);
  // Freeing the second page leaves a run of one page, and the freed page now guards it. The text
  // therefore says "1 page".
  EXPECT_NE(hostfw::DescribeGuardPageAccess(Run + P).find("overrun of 1 page at " + Hex(Run)), std::string::npos);
  EXPECT_EQ(Bs->FreePages(Run + P, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(0x1000, 1), EFI_NOT_FOUND);
  // One report for each refused call: the range that reaches from Run into the separate allocation
  // at Next, the double free, and the address never allocated. The valid free among them adds
  // none.
  ASSERT_EQ(Reports.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the report open.
  EXPECT_EQ(Reports[0].rfind("memory error: FreePages of 3 pages at " + Hex(Run) +
                                 ", which is not wholly within the run of 2 pages at " + Hex(Run) +
                                 " (EfiBootServicesData) it overlaps\n  allocated by efihost itself\n",
                             0),
            0u)
      << Reports[0];
  EXPECT_EQ(Reports[1].rfind("memory error: double FreePages of 1 page at " + Hex(Run + P), 0), 0u) << Reports[1];
  EXPECT_NE(Reports[1].find("\n  freed first by efihost itself\n  freed again by efihost itself\n"), std::string::npos)
      << Reports[1];
  // Compared as a whole, since no allocation is involved and the text has no address that varies
  // between runs.
  EXPECT_EQ(Reports[2],
            "memory error: FreePages of 1 page at 0x1000, which no AllocatePages returned\n"
            "  freed by efihost itself\n");
  // Only the first page of this run is still allocated, so one page is all there is to free.
  EXPECT_EQ(Bs->FreePages(Run, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Next, 1), EFI_SUCCESS);
}

int Notified;
// Adds the number its context points to. Each event in the test below has its own power of ten or
// a one, so the total shows which of them ran and how often.
VOID EFIAPI Count(EFI_EVENT, VOID *Context) { Notified += *static_cast<int *>(Context); }

TEST_F(BootServicesTest, EventGroupsAndExitBootServices) {
  auto CreateEx = reinterpret_cast<EFI_CREATE_EVENT_EX>(Bs->CreateEventEx);
  auto Exit = reinterpret_cast<EFI_EXIT_BOOT_SERVICES>(Bs->ExitBootServices);
  const EFI_GUID Mine = {0x11, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  const EFI_GUID Before = EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES_INIT;
  const EFI_GUID MapChange = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE_INIT;
  int One = 1, Ten = 10, Hundred = 100, Thousand = 1000;
  EFI_EVENT A, B, Old, Pre, Map;
  ASSERT_EQ(CreateEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &One, &Mine, &A), EFI_SUCCESS);
  ASSERT_EQ(CreateEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Count, &Ten, &Mine, &B), EFI_SUCCESS);
  // An event type that already implies a group cannot be given another. A is passed as the output
  // here and signalled below, so the failed call must leave it as it was.
  EXPECT_EQ(CreateEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &One, &Mine, &A), EFI_INVALID_PARAMETER);
  Notified = 0;
  Bs->SignalEvent(A);  // the whole group
  // 1 from A and 10 from B: signalling one member notifies each member of the group once.
  EXPECT_EQ(Notified, 11);
  ASSERT_EQ(Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Count, &Hundred, &Old), EFI_SUCCESS);
  ASSERT_EQ(CreateEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Thousand, &Before, &Pre), EFI_SUCCESS);
  ASSERT_EQ(CreateEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &One, &MapChange, &Map), EFI_SUCCESS);
  Notified = 0;
  VOID *Block = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Pages);
  // A page allocation changes the memory map, which signals the map-change group, worth 1.
  EXPECT_EQ(Notified, 1);
  // A stale key is refused, after the before-exit group ran (once, not again).
  Notified = 0;
  UINTN Key = MapKey();
  // This allocation comes after the key was read and makes it stale.
  Bs->AllocatePool(EfiBootServicesData, 8, &Block);
  EXPECT_EQ(Exit(Parent, Key), EFI_INVALID_PARAMETER);
  // Only Pre has run. Old, worth 100, waits for an exit that succeeds, and the pool allocation did
  // not signal the map-change event.
  EXPECT_EQ(Notified, 1000);
  EXPECT_FALSE(Fw.BootServicesEnded());
  EXPECT_EQ(Exit(Parent, MapKey()), EFI_SUCCESS);
  // The total was not reset: the successful exit adds 100 from Old to the earlier 1000, and Pre
  // does not run a second time.
  EXPECT_EQ(Notified, 1100);
  EXPECT_TRUE(Fw.BootServicesEnded());
  // Every slot now holds one reporting stub, called as the stubs are (it takes nothing).
  EXPECT_EQ(reinterpret_cast<EFI_STATUS(EFIAPI *)()>(reinterpret_cast<VOID *>(Bs->AllocatePool))(), EFI_UNSUPPORTED);
  EXPECT_EQ(Fw.Failures().back(), "a boot service was called after ExitBootServices; it fails with EFI_UNSUPPORTED");
  // The runtime services stay.
  EFI_TIME Now{};
  EXPECT_EQ(reinterpret_cast<EFI_GET_TIME>(Rt->GetTime)(&Now, nullptr), EFI_SUCCESS);
}

// Thrown by the reset hook to carry its arguments back to the test. A reset must not return to its
// caller, and unwinding out of the service call keeps to that.
struct ResetSeen : std::runtime_error {
  ResetSeen(uint32_t Type, EFI_STATUS Status, std::u16string Data)
      : std::runtime_error("reset"), Type(Type), Status(Status), Data(std::move(Data)) {}
  uint32_t Type;
  EFI_STATUS Status;
  std::u16string Data;
};

TEST_F(BootServicesTest, WatchdogAndResetSystemReachTheResetHook) {
  Fw.SetResetHook(
      [](uint32_t Type, EFI_STATUS Status, const std::u16string &Data) { throw ResetSeen(Type, Status, Data); });
  auto Watchdog = reinterpret_cast<EFI_SET_WATCHDOG_TIMER>(Bs->SetWatchdogTimer);
  // The timeout is in seconds while Stall takes microseconds, so the next line uses up one second
  // of two.
  ASSERT_EQ(Watchdog(2, 0x10000, 0, nullptr), EFI_SUCCESS);
  Bs->Stall(1000000);  // 1 s: not yet
  // A timeout of zero turns the timer off. The stall of five seconds that follows would otherwise
  // pass the old deadline and throw outside any try block.
  ASSERT_EQ(Watchdog(0, 0, 0, nullptr), EFI_SUCCESS);
  Bs->Stall(5000000);  // disarmed
  ASSERT_EQ(Watchdog(1, 0x10000, 0, nullptr), EFI_SUCCESS);
  try {
    // Two seconds pass the limit of one, so the hook throws from inside Stall and the line after
    // it is reached only on failure.
    Bs->Stall(2000000);
    ADD_FAILURE() << "the watchdog did not reset";
  } catch (const ResetSeen &Seen) {
    EXPECT_EQ(Seen.Type, EfiResetCold);
    EXPECT_EQ(Seen.Status, EFI_TIMEOUT);
    EXPECT_EQ(Seen.Data, u"watchdog");
  }
  Bs->RestoreTPL(TPL_APPLICATION);  // the throw left the notification's level behind
  static const char16_t Why[] = u"bye";
  try {
    // The size is in bytes and includes the NUL, 8 for "bye", while the hook is expected to
    // receive the text without it.
    reinterpret_cast<EFI_RESET_SYSTEM>(Rt->ResetSystem)(EfiResetShutdown, EFI_SUCCESS, sizeof(Why),
                                                        const_cast<char16_t *>(Why));
    ADD_FAILURE() << "ResetSystem returned";
  } catch (const ResetSeen &Seen) {
    EXPECT_EQ(Seen.Type, EfiResetShutdown);
    EXPECT_EQ(Seen.Data, u"bye");
  }
}

TEST_F(BootServicesTest, TimeAndVariableInfo) {
  auto GetTime = reinterpret_cast<EFI_GET_TIME>(Rt->GetTime);
  auto SetTime = reinterpret_cast<EFI_SET_TIME>(Rt->SetTime);
  EFI_TIME Time{};
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(GetTime(&Time, &Caps), EFI_SUCCESS);
  // Only a lower bound, as the year depends on when the test runs.
  EXPECT_GE(Time.Year, 2024);
  EXPECT_EQ(Caps.Resolution, 1u);
  EXPECT_EQ(GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // 3 February 2031, 04:05:06, with a time zone of 60 minutes.
  EFI_TIME Set = {2031, 2, 3, 4, 5, 6, 0, 0, 60, 0, 0};
  ASSERT_EQ(SetTime(&Set), EFI_SUCCESS);
  ASSERT_EQ(GetTime(&Time, nullptr), EFI_SUCCESS);
  // The date and zone are compared but not the time of day, which may have moved on since SetTime.
  EXPECT_EQ(Time.Year, 2031);
  EXPECT_EQ(Time.Month, 2);
  EXPECT_EQ(Time.Day, 3);
  EXPECT_EQ(Time.TimeZone, 60);
  EFI_TIME Bad = Set;
  Bad.Day = 30;  // February
  EXPECT_EQ(SetTime(&Bad), EFI_INVALID_PARAMETER);
  auto SetWakeup = reinterpret_cast<EFI_SET_WAKEUP_TIME>(Rt->SetWakeupTime);
  auto GetWakeup = reinterpret_cast<EFI_GET_WAKEUP_TIME>(Rt->GetWakeupTime);
  EXPECT_EQ(SetWakeup(TRUE, &Bad), EFI_INVALID_PARAMETER);
  ASSERT_EQ(SetWakeup(TRUE, &Set), EFI_SUCCESS);
  // Both start as the opposite of what is expected, so the checks pass only if the service writes
  // them.
  BOOLEAN Enabled = FALSE, Pending = TRUE;
  ASSERT_EQ(GetWakeup(&Enabled, &Pending, &Time), EFI_SUCCESS);
  EXPECT_TRUE(Enabled);
  EXPECT_FALSE(Pending);
  // Unlike the clock, a stored wakeup time does not advance, so the whole structure has to come
  // back byte for byte.
  EXPECT_EQ(std::memcmp(&Time, &Set, sizeof(Time)), 0);

  auto Query = reinterpret_cast<EFI_QUERY_VARIABLE_INFO>(Rt->QueryVariableInfo);
  UINT64 Max = 0, Remaining = 0, Largest = 0;
  const uint32_t Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  ASSERT_EQ(Query(Nv, &Max, &Remaining, &Largest), EFI_SUCCESS);
  // Nothing has been stored in this new firmware yet, so all the space is still free.
  EXPECT_EQ(Remaining, Max);
  const EFI_GUID Vendor = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Fw.SetVariable(u"Abc", Vendor, Nv, std::vector<uint8_t>(100));
  UINT64 After = 0;
  ASSERT_EQ(Query(Nv, &Max, &After, &Largest), EFI_SUCCESS);
  // "Abc" with its NUL is 4 characters of 2 bytes, and 8 + 100 makes 108.
  EXPECT_EQ(Remaining - After, 108u);  // the name with its NUL, and the data
  // Runtime access is valid only together with boot service access, and the next call shows that
  // no attributes at all are refused too.
  EXPECT_EQ(Query(EFI_VARIABLE_RUNTIME_ACCESS, &Max, &After, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(0, &Max, &After, &Largest), EFI_INVALID_PARAMETER);
}

TEST_F(BootServicesTest, ConsoleModeFollowsTheTextAndTablesCarryTheirCrc) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Fw.SystemTable()->ConOut;
  auto *Mode = static_cast<SIMPLE_TEXT_OUTPUT_MODE *>(Out->Mode);
  Out->OutputString(Out, const_cast<CHAR16 *>(u"abc"));
  EXPECT_EQ(Mode->CursorColumn, 3);
  Out->OutputString(Out, const_cast<CHAR16 *>(u"\r\nxy\b"));
  // The line break returns to column 0 of row 1, "xy" moves to column 2, and the backspace steps
  // back to 1.
  EXPECT_EQ(Mode->CursorColumn, 1);
  EXPECT_EQ(Mode->CursorRow, 1);
  ASSERT_EQ(reinterpret_cast<EFI_TEXT_SET_ATTRIBUTE>(Out->SetAttribute)(Out, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(Mode->Attribute, 0x1F);
  // Columns count from 0, so in an 80-column mode 79 is the last and 80 is just outside.
  EXPECT_EQ(reinterpret_cast<EFI_TEXT_SET_CURSOR_POSITION>(Out->SetCursorPosition)(Out, 80, 0), EFI_UNSUPPORTED);
  auto Test = reinterpret_cast<EFI_TEXT_TEST_STRING>(Out->TestString);
  // The line-drawing character U+2500 and the line break count as printable, while the Chinese
  // character tested next does not.
  EXPECT_EQ(Test(Out, const_cast<CHAR16 *>(u"plain \u2500 text\r\n")), EFI_SUCCESS);
  EXPECT_EQ(Test(Out, const_cast<CHAR16 *>(u"\u4E2D")), EFI_UNSUPPORTED);

  auto Crc = reinterpret_cast<EFI_CALCULATE_CRC32>(Bs->CalculateCrc32);
  auto Check = [&](EFI_TABLE_HEADER *Header) {
    UINT32 Stored = Header->CRC32;
    // The CRC is defined over the table with this field as zero, so it is cleared for the
    // calculation and put back afterwards. HeaderSize covers the whole table, not just its header.
    Header->CRC32 = 0;
    UINT32 Computed = 0;
    Crc(Header, Header->HeaderSize, &Computed);
    Header->CRC32 = Stored;
    // A stored zero is rejected so that a table whose CRC was never filled in cannot pass.
    return Stored == Computed && Stored != 0;
  };
  EXPECT_TRUE(Check(&Fw.SystemTable()->Hdr));
  EXPECT_TRUE(Check(&Bs->Hdr));
  EXPECT_TRUE(Check(&Rt->Hdr));
  // A new configuration table changes the system table: its CRC follows.
  static int Table;
  EFI_GUID Guid = {0x77, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}};
  Bs->InstallConfigurationTable(&Guid, &Table);
  EXPECT_TRUE(Check(&Fw.SystemTable()->Hdr));
}

}  // namespace
