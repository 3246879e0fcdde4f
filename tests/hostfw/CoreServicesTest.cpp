// The boot services of the core, called through the tables as drivers call them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "hostfw/Firmware.h"
#include "platform/FirmwareVolume2.h"
#include "platform/LoadedImage.h"

namespace {

// Three distinct keys for protocols and tables that exist only in these tests. They are const,
// while the boot services take a plain EFI_GUID pointer, so the direct calls below cast the const
// away.
const EFI_GUID kGuidA = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kGuidB = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const EFI_GUID kGuidC = {0xC3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
const EFI_GUID kLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
const EFI_GUID kVolume = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;

// GoogleTest builds a new fixture for each test, so each one starts with its own firmware, with
// the clock at 0 and the level at TPL_APPLICATION. Log and SpinFlag are globals outside the
// fixture and carry over unless a test resets them.
class CoreServicesTest : public ::testing::Test {
 protected:
  CoreServicesTest() : Bs(Fw.BootServices()) {
    // The tests provoke failures on purpose. The hook ignores each message, and Failed() finds it
    // afterwards in Fw.Failures().
    Fw.SetFailureHook([](const std::string &) {});
  }
  // Uses EXPECT_EQ because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. Context is handed to Notify later, so what it points to must live
  // as long as the event can still be signalled.
  EFI_EVENT MakeEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs->CreateEvent(Type, Tpl, Notify, Context, &Event), EFI_SUCCESS);
    return Event;
  }
  // Matches a substring of any failure still in the list, so an old message can satisfy a later
  // check. Call Fw.ClearFailures() first where that matters.
  bool Failed(const std::string &Needle) {
    for (const std::string &Message : Fw.Failures()) {
      if (Message.find(Needle) != std::string::npos) return true;
    }
    return false;
  }

  // Must stay declared before Bs: members are initialised in declaration order, and the
  // constructor takes Bs from Fw.
  hostfw::Firmware Fw;
  EFI_BOOT_SERVICES *Bs;
};

// What a notification saw: its tag, the TPL and the clock.
struct Seen {
  char Tag;
  EFI_TPL Tpl;
  // In units of 100 ns, the same as SetTimer, so 10000000 is one second.
  uint64_t Now;
};
// Global because Record gets nothing but its Context. Each test that reads it clears it first.
std::vector<Seen> Log;

VOID EFIAPI Record(EFI_EVENT, VOID *Context) {
  Log.push_back(
      {*static_cast<char *>(Context), hostfw::Firmware::Current()->CurrentTpl(), hostfw::Firmware::Current()->Now()});
}

// Each row misuses one call from TPL_NOTIFY (16) and expects a message and an unchanged level. A 0
// in Raise or Restore means that the row leaves that call out.
TEST_F(CoreServicesTest, TplMisuseIsReported) {
  struct {
    const char *What;
    EFI_TPL Raise;
    EFI_TPL Restore;
    const char *Reported;
  } const Cases[] = {
      {"raise below the current level", TPL_APPLICATION, 0, "RaiseTPL(4) while the TPL is 16"},
      {"raise above TPL_HIGH_LEVEL", 32, 0, "RaiseTPL(32) while the TPL is 16"},
      {"restore above the current level", 0, TPL_HIGH_LEVEL, "RestoreTPL(31) while the TPL is 16"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Fw.ClearFailures();
    EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
    // A refused raise still returns the current level, 16, as a valid one would.
    if (Case.Raise != 0) EXPECT_EQ(Bs->RaiseTPL(Case.Raise), TPL_NOTIFY);
    if (Case.Restore != 0) Bs->RestoreTPL(Case.Restore);
    EXPECT_TRUE(Failed(Case.Reported));
    // The level has to be intact here, or the RestoreTPL(Old) that ends the row would start from
    // the wrong one.
    EXPECT_EQ(Fw.CurrentTpl(), TPL_NOTIFY);
    Bs->RestoreTPL(Old);
  }
}

// Signals a, n, b, a at the top level and expects n, a, b: the higher level goes first, and equal
// levels run in the order they were signalled.
TEST_F(CoreServicesTest, NotificationsRunWhenTheLevelDropsHighestFirst) {
  Log.clear();
  char A = 'a', B = 'b', N = 'n';
  EFI_EVENT EventA = MakeEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A);
  EFI_EVENT EventB = MakeEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &B);
  EFI_EVENT EventN = MakeEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &N);
  // Above both notify levels, so the signals below can only queue their notifications.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->SignalEvent(EventA);
  Bs->SignalEvent(EventN);
  Bs->SignalEvent(EventB);
  Bs->SignalEvent(EventA);  // still pending: runs once
  EXPECT_TRUE(Log.empty());
  Bs->RestoreTPL(TPL_NOTIFY);  // only levels above the new one run: none
  EXPECT_TRUE(Log.empty());
  // The drop from 16 to 4 passes both levels: n runs at 16, then a and b at 8.
  Bs->RestoreTPL(Old);
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Tag, 'n');
  EXPECT_EQ(Log[0].Tpl, TPL_NOTIFY);
  EXPECT_EQ(Log[1].Tag, 'a');
  EXPECT_EQ(Log[1].Tpl, TPL_CALLBACK);
  EXPECT_EQ(Log[2].Tag, 'b');
  // Each dispatch raises the level for its notification, so this checks that the level ends where
  // RestoreTPL asked.
  EXPECT_EQ(Fw.CurrentTpl(), TPL_APPLICATION);
  // At TPL_APPLICATION a signal runs the notification at once.
  Bs->SignalEvent(EventB);
  EXPECT_EQ(Log.size(), 4u);
  EXPECT_EQ(Bs->CloseEvent(EventA), EFI_SUCCESS);
  // A closed event is recognised as invalid, so the signal is refused.
  EXPECT_EQ(Bs->SignalEvent(EventA), EFI_INVALID_PARAMETER);
}

TEST_F(CoreServicesTest, CreateEventChecksItsArguments) {
  EFI_EVENT Event;
  // A notification type needs a function to call.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_INVALID_PARAMETER);
  // The two notification types exclude each other, even with a valid function and level.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, nullptr, &Event),
            EFI_INVALID_PARAMETER);
  // The notify level must lie above TPL_APPLICATION, since notifications run only when the level
  // drops below theirs.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Record, nullptr, &Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The event has type 0, without EVT_TIMER, so it cannot be given a due time.
  EXPECT_EQ(Bs->SetTimer(MakeEvent(0, 0, nullptr, nullptr), TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(CoreServicesTest, TimersFallDueInTimeOrderOnTheVirtualClock) {
  Log.clear();
  char P = 'p', R = 'r';
  EFI_EVENT Periodic = MakeEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &P);
  EFI_EVENT Relative = MakeEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &R);
  // One second per period here, and a single shot at 2.5 s below. Both count from clock 0.
  ASSERT_EQ(Bs->SetTimer(Periodic, TimerPeriodic, 10000000), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Relative, TimerRelative, 25000000), EFI_SUCCESS);
  // Half a second in, neither timer is due.
  Fw.AdvanceClock(5000000);
  EXPECT_TRUE(Log.empty());
  Fw.AdvanceClock(25000000);  // to 3 s: p at 1 s and 2 s, r at 2.5 s, p at 3 s
  ASSERT_EQ(Log.size(), 4u);
  const char Order[] = {'p', 'p', 'r', 'p'};
  // A single advance goes from 0.5 s to 3 s, yet each notification must read its own due time. The
  // clock therefore has to halt at each deadline on the way and not jump to the end.
  const uint64_t Times[] = {10000000, 20000000, 25000000, 30000000};
  for (size_t Index = 0; Index < 4; Index++) {
    EXPECT_EQ(Log[Index].Tag, Order[Index]);
    EXPECT_EQ(Log[Index].Now, Times[Index]);
  }
  // A timer falling due at a raised level waits for the level to drop.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The clock goes from 3 s to 4 s, so the periodic timer falls due once and its notification
  // stays pending at TPL_HIGH_LEVEL.
  Fw.AdvanceClock(10000000);
  EXPECT_EQ(Log.size(), 4u);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log.size(), 5u);
  // Cancelled: no more.
  Bs->SetTimer(Periodic, TimerCancel, 0);
  // Five more periods pass without an entry.
  Fw.AdvanceClock(50000000);
  EXPECT_EQ(Log.size(), 5u);
  // Stall moves the clock too.
  Bs->SetTimer(Relative, TimerRelative, 10);
  // Stall counts microseconds and SetTimer counts 100 ns units, so 1 here is exactly the 10 set
  // above. The periodic timer is cancelled, so the new entry comes from the relative one.
  Bs->Stall(1);
  EXPECT_EQ(Log.size(), 6u);
}

TEST_F(CoreServicesTest, RealTimeTickMovesTheClockAtTheNextServiceCall) {
  Fw.SetRealTimeTick(true, 200);
  // The loop checks the steady clock again after each usleep, which a signal can cut short. It
  // makes no firmware call, so the elapsed time has to show up at the next one.
  auto Start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(3)) usleep(500);
  // A stall of 0 adds no time of its own; it is there only as a service call.
  Bs->Stall(0);
  // 20000 units are 2 ms, a margin below the 3 ms that passed. There is no upper bound because a
  // busy host can make the wait longer.
  EXPECT_GE(Fw.Now(), 20000u);
}

// Volatile because the notification writes it while other code is running, so the final check must
// read memory again.
volatile uint64_t SpinFlag;
VOID EFIAPI SetSpinFlag(EFI_EVENT, VOID *) { SpinFlag = 1; }

// The spinning code calls no service, so the timer can reach it only if the tick itself breaks in
// and runs the notification.
TEST_F(CoreServicesTest, RealTimeTickInterruptsImageCode) {
  // while (*Flag == 0 && --Budget != 0) {}  with Flag in rdi and Budget in rsi
  static const uint8_t Spin[] = {0x48, 0x83, 0x3F, 0x00, 0x75, 0x05, 0x48, 0xFF, 0xCE, 0x75, 0xF5, 0xC3};
  VOID *Code = nullptr;
  // The block is called as a function below, so it must come from a code type whose memory is
  // executable.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesCode, sizeof(Spin), &Code), EFI_SUCCESS);
  std::memcpy(Code, Spin, sizeof(Spin));
  EFI_EVENT Timer = MakeEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetSpinFlag, nullptr);
  Bs->SetTimer(Timer, TimerRelative, 50000000);  // 5 s of virtual time: 5 ticks of 1 s
  SpinFlag = 0;
  // Ticks start only after the timer is armed and the flag is cleared. With ticks running earlier,
  // the notification could set the flag before the line that clears it, and the loop would spin
  // until its budget ran out.
  Fw.SetRealTimeTick(true, 100, 10000000);
  // The function type has no EFIAPI, so the arguments arrive in the host's own registers, rdi and
  // rsi. The budget of 2^36 rounds makes a missing tick end as a failed check and not as a hang.
  reinterpret_cast<void (*)(volatile uint64_t *, uint64_t)>(Code)(&SpinFlag, 1ull << 36);
  // Stops the ticks before the checks and before the code block is freed.
  Fw.SetRealTimeTick(false);
  EXPECT_EQ(SpinFlag, 1u);
  // Only a lower bound: further ticks may land between the notification and the switch-off.
  EXPECT_GE(Fw.Now(), 50000000u);
  Bs->FreePool(Code);
}

TEST_F(CoreServicesTest, CallHookSeesTheTplOfEachCall) {
  std::vector<std::pair<hostfw::Service, EFI_TPL>> Calls;
  Fw.SetCallHook([&](hostfw::Service S, EFI_TPL Tpl) { Calls.emplace_back(S, Tpl); });
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->Stall(0);
  Bs->RestoreTPL(Old);
  ASSERT_EQ(Calls.size(), 3u);
  // The level is the one in force when the call was made: the raise comes first in the list, so
  // Stall already sees 16.
  EXPECT_EQ(Calls[1], std::make_pair(hostfw::Service::Stall, EFI_TPL{TPL_NOTIFY}));
  // RestoreTPL is recorded before it takes effect, so it shows 16 and not the 4 it returns to.
  EXPECT_EQ(Calls[2].second, EFI_TPL{TPL_NOTIFY});
}

TEST_F(CoreServicesTest, WaitForEventAdvancesToTheNextTimer) {
  // Without a notification type the event simply stays signalled until a wait or a check consumes
  // it.
  EFI_EVENT Timer = MakeEvent(EVT_TIMER, 0, nullptr, nullptr);
  Bs->SetTimer(Timer, TimerRelative, 1234);
  // A value no one-event wait can return, so the 0 below proves that the service wrote it.
  UINTN Index = 99;
  // Nothing is signalled yet. The wait moves the virtual clock straight to the due time, 1234, and
  // does not sleep.
  EXPECT_EQ(Bs->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Fw.Now(), 1234u);
  // The successful wait consumed the signal, and a relative timer fires only once.
  EXPECT_EQ(Bs->CheckEvent(Timer), EFI_NOT_READY);
  // No timer is armed any more, so nothing could end this wait. The firmware reports that and
  // returns where it would otherwise block forever.
  EXPECT_EQ(Bs->WaitForEvent(1, &Timer, &Index), EFI_NOT_READY);
  EXPECT_TRUE(Failed("WaitForEvent"));
}

TEST_F(CoreServicesTest, ProtocolNotifyFiresOnEveryInstallation) {
  Log.clear();
  char Tag = 'i';
  // The test runs at TPL_APPLICATION, so each notification is in Log by the time the installing
  // call returns.
  EFI_EVENT Event = MakeEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Tag);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->RegisterProtocolNotify(const_cast<EFI_GUID *>(&kGuidA), Event, &Registration), EFI_SUCCESS);
  int First = 1, Second = 2;
  // A null handle asks the install for a new one, which it writes back.
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&H1, const_cast<EFI_GUID *>(&kGuidA), EFI_NATIVE_INTERFACE, &First),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallProtocolInterface(&H2, const_cast<EFI_GUID *>(&kGuidA), EFI_NATIVE_INTERFACE, &Second),
            EFI_SUCCESS);
  EXPECT_EQ(Log.size(), 2u);
  // Each new interface once through the registration, then none.
  VOID *Interface = nullptr;
  // The registration works as a cursor: each lookup through it yields the next interface not yet
  // seen, here First, then Second, then nothing.
  EXPECT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&kGuidA), Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &First);
  EXPECT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&kGuidA), Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Second);
  EXPECT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&kGuidA), Registration, &Interface), EFI_NOT_FOUND);
  // Without a key: the first in handle order.
  EXPECT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&kGuidA), nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &First);
  // Reinstalling notifies too; another protocol does not.
  int Third = 3;
  // Replaces First by Third on the same handle and counts as an installation, which brings Log to
  // 3.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(H1, const_cast<EFI_GUID *>(&kGuidA), &First, &Third), EFI_SUCCESS);
  // H1 is no longer null, so this adds kGuidB to the existing handle. The event was registered for
  // kGuidA and stays quiet.
  EXPECT_EQ(Bs->InstallProtocolInterface(&H1, const_cast<EFI_GUID *>(&kGuidB), EFI_NATIVE_INTERFACE, &Third),
            EFI_SUCCESS);
  EXPECT_EQ(Log.size(), 3u);
}

TEST_F(CoreServicesTest, ProtocolDatabaseLookups) {
  int One = 1, Two = 2;
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  Fw.InstallProtocol(&H1, kGuidA, &One);
  Fw.InstallProtocol(&H2, kGuidA, &Two);
  Fw.InstallProtocol(&H2, kGuidB, &Two);
  EXPECT_EQ(Fw.InstallProtocol(&H2, kGuidB, &Two), EFI_INVALID_PARAMETER);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&kGuidA), nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], H1);
  EXPECT_EQ(Buffer[1], H2);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&kGuidC), nullptr, &Count, &Buffer),
            EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&kGuidA), nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(H1, const_cast<EFI_GUID *>(&kGuidB), &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->HandleProtocol(&One, const_cast<EFI_GUID *>(&kGuidA), &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->UninstallProtocolInterface(H1, const_cast<EFI_GUID *>(&kGuidA), &Two), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->UninstallProtocolInterface(H1, const_cast<EFI_GUID *>(&kGuidA), &One), EFI_SUCCESS);
  EXPECT_EQ(Fw.LocateHandles(&kGuidA), std::vector<EFI_HANDLE>{H2});  // H1 had nothing left and is gone
}

TEST_F(CoreServicesTest, MultipleInterfacesInstallAllOrNothing) {
  int One = 1, Two = 2, Three = 3;
  EFI_HANDLE Handle = nullptr;
  // The arguments are pairs of GUID and interface, and the null pointer ends the list.
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &kGuidA, &One, &kGuidB, &Two, nullptr), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Fw.HandleProtocol(Handle, kGuidB), &Two);
  // kGuidA is already there: kGuidC must not stay installed.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &kGuidC, &Three, &kGuidA, &Three, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.HandleProtocol(Handle, kGuidC), nullptr);
  // A wrong interface leaves everything in place.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &kGuidA, &One, &kGuidB, &Three, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.HandleProtocol(Handle, kGuidA), &One);
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &kGuidA, &One, &kGuidB, &Two, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Fw.LocateHandles(&kGuidA).empty());
}

TEST_F(CoreServicesTest, UnimplementedSlotsReportTheirNameAndFail) {
  auto Slot = [](VOID *Entry) { return reinterpret_cast<EFI_STATUS(EFIAPI *)()>(Entry); };
  EXPECT_EQ(Slot(Bs->Reserved)(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Failed("unimplemented service BootServices->Reserved"));
  EXPECT_EQ(Slot(Fw.RuntimeServices()->SetVirtualAddressMap)(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Failed("RuntimeServices->SetVirtualAddressMap"));
  EXPECT_EQ(Slot(Fw.RuntimeServices()->UpdateCapsule)(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Failed("RuntimeServices->UpdateCapsule"));
  // The volume every image's device handle carries.
  EFI_HANDLE Image = Fw.CreateHostImageHandle();
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, kLoadedImage));
  ASSERT_NE(Loaded, nullptr);
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Fw.HandleProtocol(Loaded->DeviceHandle, kVolume));
  ASSERT_NE(Volume, nullptr);
  EXPECT_EQ(Slot(Volume->ReadFile)(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Failed("FirmwareVolume2->ReadFile"));
}

TEST_F(CoreServicesTest, PoolIsAlignedAndCodePoolExecutes) {
  for (EFI_MEMORY_TYPE Type : {EfiBootServicesData, EfiBootServicesCode, EfiLoaderData, EfiRuntimeServicesData}) {
    // Size 0 is a valid request and still gives a block that has to be freed. The others lie
    // around the 8-byte alignment and at one page.
    for (UINTN Size : {0, 1, 7, 8, 9, 33, 4096}) {
      VOID *Block = nullptr;
      ASSERT_EQ(Bs->AllocatePool(Type, Size, &Block), EFI_SUCCESS);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % 8, 0u);
      std::memset(Block, 0xA5, Size);
      EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
    }
  }
  static const uint8_t ReturnSeven[] = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret
  VOID *Code = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesCode, sizeof(ReturnSeven), &Code), EFI_SUCCESS);
  std::memcpy(Code, ReturnSeven, sizeof(ReturnSeven));
  EXPECT_EQ(reinterpret_cast<UINT32 (*)()>(Code)(), 7u);
  Bs->FreePool(Code);
  VOID *Block = nullptr;
  // EfiConventionalMemory marks free memory in the map and is no type to allocate from.
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, &Block), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // Every block was freed, and the two refused requests left none behind.
  EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
}

// The memory map covers what the firmware handed out and nothing below it: an
// application asks it before reading a fixed address such as a VPD value.
TEST_F(CoreServicesTest, MemoryMapCoversLivePoolAndNoFixedLowAddress) {
  VOID *Data = nullptr, *Code = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 10000, &Data), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesCode, 64, &Code), EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(Version, EFI_MEMORY_DESCRIPTOR_VERSION);
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(Size / sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(Bs->GetMemoryMap(&Size, Map.data(), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  ASSERT_EQ(Size, Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
  auto Covered = [&](uint64_t Address, uint64_t Length) {
    for (const EFI_MEMORY_DESCRIPTOR &Range : Map) {
      if (Address >= Range.PhysicalStart &&
          Address + Length <= Range.PhysicalStart + Range.NumberOfPages * EFI_PAGE_SIZE) {
        return true;
      }
    }
    return false;
  };
  for (size_t Index = 0; Index < Map.size(); Index++) {
    EXPECT_EQ(Map[Index].PhysicalStart % EFI_PAGE_SIZE, 0u);
    EXPECT_GT(Map[Index].NumberOfPages, 0u);
    if (Index > 0) {
      EXPECT_GT(Map[Index].PhysicalStart, Map[Index - 1].PhysicalStart + Map[Index - 1].NumberOfPages * EFI_PAGE_SIZE)
          << "descriptors are disjoint, ascending and merged";
    }
  }
  EXPECT_TRUE(Covered(reinterpret_cast<uintptr_t>(Data), 10000));
  EXPECT_TRUE(Covered(reinterpret_cast<uintptr_t>(Code), 64));
  for (uint64_t Low : {0x0ull, 0x100ull, 0x10000ull, 0xFFFFFull}) EXPECT_FALSE(Covered(Low, 1)) << Low;
  UINTN Small = sizeof(EFI_MEMORY_DESCRIPTOR) - 1;
  EXPECT_EQ(Bs->GetMemoryMap(&Small, Map.data(), &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  UINTN SecondKey = 0;
  ASSERT_EQ(Bs->FreePool(Data), EFI_SUCCESS);
  Size = Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  ASSERT_EQ(Bs->GetMemoryMap(&Size, Map.data(), &SecondKey, &DescriptorSize, &Version), EFI_SUCCESS);
  EXPECT_NE(SecondKey, Key) << "the key changes with the map";
  EXPECT_EQ(Bs->FreePool(Code), EFI_SUCCESS);
}

TEST_F(CoreServicesTest, DoubleAndForeignFreesAreReported) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Block), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  // The freed address must still be known, because a double free is reported differently from a
  // pointer that never came from the pool.
  EXPECT_EQ(Bs->FreePool(Block), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Failed("double free"));
  int OnStack = 0;
  EXPECT_EQ(Bs->FreePool(&OnStack), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Failed("foreign pointer"));
}

TEST_F(CoreServicesTest, AllocationFaultsAreInjected) {
  VOID *Blocks[3] = {};
  // Counts from this call and fires once: the second allocation fails and the third succeeds.
  Fw.FailNthAllocation(2);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Blocks[0]), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Blocks[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Blocks[2]), EFI_SUCCESS);
  // Unlike the counted fault, this one lasts until it is switched off, so both code allocations
  // below fail.
  Fw.FailAllocationsOfType(EfiBootServicesCode, true);
  VOID *Code = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesCode, 8, &Code), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesCode, 8, &Code), EFI_OUT_OF_RESOURCES);
  Fw.FailAllocationsOfType(EfiBootServicesCode, false);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesCode, 8, &Code), EFI_SUCCESS);
  // Failed calls count as well: three for data and three for code.
  EXPECT_EQ(Fw.CallCount(hostfw::Service::AllocatePool), 6u);
  // Blocks[1] is left out because its allocation failed.
  Bs->FreePool(Blocks[0]);
  Bs->FreePool(Blocks[2]);
  Bs->FreePool(Code);
}

TEST_F(CoreServicesTest, ConfigurationTablesAndTrace) {
  std::vector<std::string> Trace;
  Fw.SetTraceHook([&](const std::string &Line) { Trace.push_back(Line); });
  int Table = 0;
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  UINTN Before = St->NumberOfTableEntries;  // the HOB list
  // A new GUID is appended, so its entry sits at index Before, the old count.
  EXPECT_EQ(Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&kGuidA), &Table), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, Before + 1);
  EXPECT_EQ(St->ConfigurationTable[Before].VendorTable, &Table);
  // A null table removes the entry for that GUID, and a second removal finds nothing.
  EXPECT_EQ(Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&kGuidA), nullptr), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Before);
  EXPECT_EQ(Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&kGuidA), nullptr), EFI_NOT_FOUND);
  // One line for each of the three service calls; reading the system table directly leaves no
  // trace.
  ASSERT_EQ(Trace.size(), 3u);
  // rfind with position 0 tests for a prefix, so the line may go on after the status.
  EXPECT_EQ(Trace[2].rfind("InstallConfigurationTable(0x0) = EFI_NOT_FOUND", 0), 0u) << Trace[2];
}

}  // namespace
