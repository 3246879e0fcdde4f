// The variable services, the write-lock provider, injected statuses and the store file.
#include <gtest/gtest.h>

#include <cstring>

#include "hostfw/Firmware.h"
#include "hostfw/VariableFile.h"
#include "platform/VariableWriteLock.h"
#include "tests/hostfw/TestFiles.h"

namespace {

// Drives a simulated firmware through its UEFI runtime table and through its direct C++ calls, and
// checks that the two views agree. The fixture's Set goes through the table and returns the
// status, while Stored looks into the store itself, so a refused write can be shown to have left
// the data alone. The later tests save the store as text, load it back and parse broken lines.
// Steps within a test build on one another: table rows and successive calls share one store, so
// their order matters.
EFI_GUID kVendor = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kOther = {0x87654321, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};
const EFI_GUID kLockGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;
// The two bits make 3, which the store file shows as 0x00000003; adding runtime access gives the
// 0x00000007 seen in other lines.
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// GoogleTest builds a new fixture for each test, so no variable, lock or injected status carries
// over from one to the next.
class VariablesTest : public ::testing::Test {
 protected:
  // Empty Data is passed as size 0 with a null pointer, which is how a caller deletes a variable.
  // The cast is there because the UEFI signature takes a non-const name.
  EFI_STATUS Set(const char16_t *Name, UINT32 Attributes, std::vector<uint8_t> Data, EFI_GUID *Guid = &kVendor) {
    return Rt->SetVariable(const_cast<CHAR16 *>(Name), Guid, Attributes, Data.size(),
                           Data.empty() ? nullptr : Data.data());
  }
  // Searches under kVendor alone. An absent variable and one without data both come back as an
  // empty vector, so pair this with a status check where the difference matters.
  std::vector<uint8_t> Stored(const char16_t *Name) {
    auto V = Fw.GetVariable(Name, kVendor);
    return V ? V->Data : std::vector<uint8_t>{};
  }

  hostfw::Firmware Fw;
  // Must stay below Fw: members are initialized in declaration order, and this one is obtained
  // from Fw.
  EFI_RUNTIME_SERVICES *Rt = Fw.RuntimeServices();
};

TEST_F(VariablesTest, GetVariableSizesAndErrors) {
  ASSERT_EQ(Set(u"Var", kNvBs, {1, 2, 3}), EFI_SUCCESS);
  uint8_t Buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE};
  UINT32 Attributes = 0;
  // Two bytes are too few for the three stored, so the call has to report the needed size, 3,
  // through the same variable.
  UINTN Size = 2;
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Var"), &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Buffer[0], 0xEE);  // nothing written on a short buffer
  // Size is both input and output; it holds 3 after the short call and must be set to the real
  // capacity again.
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Var"), &kVendor, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attributes, kNvBs);
  EXPECT_EQ(Buffer[2], 3);
  // The fourth byte keeps its fill value, which shows that the copy stops at the data's size and
  // not at the buffer's.
  EXPECT_EQ(Buffer[3], 0xEE);
  // A variable is identified by name and vendor GUID together, so the same name under another
  // vendor is absent.
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Var"), &kOther, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Var"), &kVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"Var"), &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, SetVariableCases) {
  constexpr UINT32 kRtOnly = EFI_VARIABLE_RUNTIME_ACCESS;
  // The rows run in order on one store: A goes from {1, 2} to {3}, then to {3, 4, 5} by the
  // append, survives a refused write and is deleted. Moving a row changes what the later ones see.
  // The append bit does not count as a change of attributes, whereas dropping the non-volatile bit
  // does.
  struct {
    const char *What;
    const char16_t *Name;
    UINT32 Attributes;
    std::vector<uint8_t> Data;
    EFI_STATUS Expected;
    std::vector<uint8_t> After;  // the store's bytes of Name afterwards
  } const Cases[] = {
      {"create", u"A", kNvBs, {1, 2}, EFI_SUCCESS, {1, 2}},
      {"replace", u"A", kNvBs, {3}, EFI_SUCCESS, {3}},
      {"append", u"A", kNvBs | EFI_VARIABLE_APPEND_WRITE, {4, 5}, EFI_SUCCESS, {3, 4, 5}},
      {"other attributes", u"A", EFI_VARIABLE_BOOTSERVICE_ACCESS, {9}, EFI_INVALID_PARAMETER, {3, 4, 5}},
      {"runtime without boot access", u"B", kRtOnly, {1}, EFI_INVALID_PARAMETER, {}},
      {"authenticated write",
       u"B",
       kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       {1},
       EFI_UNSUPPORTED,
       {}},
      {"empty name", u"", kNvBs, {1}, EFI_INVALID_PARAMETER, {}},
      {"delete by size 0", u"A", kNvBs, {}, EFI_SUCCESS, {}},
      {"delete what is absent", u"A", 0, {}, EFI_NOT_FOUND, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Set(Case.Name, Case.Attributes, Case.Data), Case.Expected);
    // Checked after refusals too, so a call that returns the right error but still alters the data
    // fails here.
    EXPECT_EQ(Stored(Case.Name), Case.After);
  }
}

TEST_F(VariablesTest, NextVariableNameWalksTheStore) {
  Set(u"First", kNvBs, {1});
  Set(u"Second", kNvBs, {2}, &kOther);
  // An empty name starts the walk. Each later call reads the previous name and GUID from these
  // buffers and overwrites them with the next.
  CHAR16 Name[16] = {0};
  EFI_GUID Guid{};
  UINTN Size = sizeof(Name);
  ASSERT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"First");
  // Two bytes hold a single CHAR16. The failed call must leave Name and Guid at First, because the
  // retry below continues from them.
  Size = 2;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  // Six characters and the terminator make 14 bytes: the size is in bytes and includes the NUL.
  EXPECT_EQ(Size, sizeof(u"Second"));
  Size = sizeof(Name);
  ASSERT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Second");
  EXPECT_TRUE(hostfw::operator==(Guid, kOther));
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);
}

// Gets one entry per notification. It outlives a single test, hence the clear at the start of the
// test that uses it.
std::vector<int> LockNotifications;
VOID EFIAPI OnLockInstalled(EFI_EVENT, VOID *) { LockNotifications.push_back(1); }

TEST_F(VariablesTest, WriteLockRecordsAndEnforcesRequests) {
  LockNotifications.clear();
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  // The event is registered before the installations so that both of them signal it.
  Fw.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnLockInstalled, nullptr, &Event);
  Fw.BootServices()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&kLockGuid), Event, &Registration);
  EFI_HANDLE First = Fw.InstallVariableLock();
  EFI_HANDLE Second = Fw.InstallVariableLock();
  EXPECT_NE(First, Second);
  // Each installation has its own interface, so a second provider does not merely republish the
  // first one's pointer.
  EXPECT_NE(Fw.HandleProtocol(First, kLockGuid), Fw.HandleProtocol(Second, kLockGuid));
  EXPECT_EQ(LockNotifications.size(), 2u);

  ASSERT_EQ(Set(u"Locked", kNvBs, {1}), EFI_SUCCESS);
  auto *Lock = static_cast<VARIABLE_WRITE_LOCK_PROTOCOL *>(Fw.LocateProtocol(kLockGuid));
  ASSERT_NE(Lock, nullptr);
  EXPECT_EQ(Lock->LockVariable(Lock, const_cast<CHAR16 *>(u"Locked"), &kVendor), EFI_SUCCESS);
  // A lock may name a variable that does not exist yet; it then blocks the creation, as the write
  // to NotYet below shows.
  EXPECT_EQ(Lock->LockVariable(Lock, const_cast<CHAR16 *>(u"NotYet"), &kVendor), EFI_SUCCESS);
  EXPECT_EQ(Lock->LockVariable(Lock, nullptr, &kVendor), EFI_INVALID_PARAMETER);
  // The request with the null name was refused and left no record, so two remain.
  ASSERT_EQ(Fw.LockRequests().size(), 2u);
  EXPECT_EQ(Fw.LockRequests()[1].Name, u"NotYet");

  EXPECT_EQ(Set(u"Locked", kNvBs, {2}), EFI_WRITE_PROTECTED);
  // Size 0 would delete the variable, and the lock covers that as well as replacement.
  EXPECT_EQ(Set(u"Locked", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"NotYet", kNvBs, {2}), EFI_WRITE_PROTECTED);
  // The lock holds for name and GUID together, so another vendor's variable of the same name stays
  // writable.
  EXPECT_EQ(Set(u"Locked", kNvBs, {2}, &kOther), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"Locked"), std::vector<uint8_t>{1});
}

TEST_F(VariablesTest, InjectedStatusesForKCallsOrAlways) {
  // The count is used up by calls: two fail without touching the store and the third goes through.
  Fw.InjectVariableStatus(hostfw::Service::SetVariable, EFI_DEVICE_ERROR, 2);
  EXPECT_EQ(Set(u"V", kNvBs, {1}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"V", kNvBs, {1}), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Stored(u"V").empty());
  EXPECT_EQ(Set(u"V", kNvBs, {1}), EFI_SUCCESS);
  // V exists by now, so EFI_NOT_FOUND can come only from the injection; it must not run out over
  // the three calls.
  Fw.InjectVariableStatus(hostfw::Service::GetVariable, EFI_NOT_FOUND, hostfw::kAlways);
  uint8_t Byte;
  UINTN Size = 1;
  for (int Call = 0; Call < 3; Call++) {
    EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"V"), &kVendor, nullptr, &Size, &Byte), EFI_NOT_FOUND);
  }
  // A count of 0 lifts the standing injection.
  Fw.InjectVariableStatus(hostfw::Service::GetVariable, EFI_SUCCESS, 0);
  EXPECT_EQ(Rt->GetVariable(const_cast<CHAR16 *>(u"V"), &kVendor, nullptr, &Size, &Byte), EFI_SUCCESS);
  // Injected failures count as calls: 2 + 1 writes and 3 + 1 reads. The direct lookup made by
  // Stored is not counted as a GetVariable service call.
  EXPECT_EQ(Fw.CallCount(hostfw::Service::SetVariable), 3u);
  EXPECT_EQ(Fw.CallCount(hostfw::Service::GetVariable), 4u);
}

TEST_F(VariablesTest, StoreFileRoundTripKeepsNonVolatileVariables) {
  // A space would split the name into two fields, so it is written as an escape, as are the
  // backslash and the non-ASCII letter.
  const std::u16string Odd = u"Odd name\\\u00e9";
  Fw.SetVariable(u"Boot0001", kVendor, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, std::vector<uint8_t>{0, 0xFF, 0x10});
  Fw.SetVariable(Odd, kOther, kNvBs, std::vector<uint8_t>{7});
  Fw.SetVariable(u"Volatile", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<uint8_t>{1});
  const std::string Path = ScratchDir() + "/round-trip.vars";
  // An empty string means success; otherwise the result is the error text.
  ASSERT_EQ(Fw.SaveVariables(Path), "");
  std::string Text = ReadText(Path);
  EXPECT_NE(Text.find("12345678-9ABC-DEF0-0102-030405060708 Boot0001 0x00000007 00ff10\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Odd\\u0020name\\u005C\\u00E9"), std::string::npos) << Text;
  // Taken as a separate vector so that deleting does not disturb the loop. With the store emptied,
  // whatever is found after loading came from the file.
  std::vector<hostfw::Variable> Before = Fw.Variables();
  for (const hostfw::Variable &V : Before) Fw.DeleteVariable(V.Name, V.Guid);
  ASSERT_EQ(Fw.LoadVariables(Path), "");
  std::vector<hostfw::Variable> After = Fw.Variables();
  // Three variables were set but two return: the volatile one was not saved.
  ASSERT_EQ(After.size(), 2u);
  EXPECT_EQ(After[0].Name, u"Boot0001");
  EXPECT_EQ(After[0].Attributes, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(After[0].Data, (std::vector<uint8_t>{0, 0xFF, 0x10}));
  EXPECT_EQ(After[1].Name, Odd);
  EXPECT_TRUE(hostfw::operator==(After[1].Guid, kOther));
  // A store file that does not exist is no error.
  EXPECT_EQ(Fw.LoadVariables(ScratchDir() + "/absent.vars"), "");
}

// Write-back changes only what the run changed; raw UTF-8 names are read as characters.
TEST_F(VariablesTest, StoreFileWriteBackKeepsTheFileLineForLine) {
  const std::string G = "12345678-9ABC-DEF0-0102-030405060708";
  const std::string Path = ScratchDir() + "/line-for-line.vars";
  // The bytes C3 BC are the UTF-8 form of U+00FC. The literal is split after them because the
  // letters "be" would otherwise be read as more digits of the hex escape.
  const std::string Before = "# my store\n" + G + " Boot0001 0x00000007 0100\n\n  # indented\n" + G +
                             " Pr\xC3\xBC"
                             "be 0x00000007 02\n" +
                             G + " Gone 0x00000007 03\n" + G + " Scratch 0x00000006 04\n";
  WriteBytes(Path, std::vector<uint8_t>(Before.begin(), Before.end()));
  ASSERT_EQ(Fw.LoadVariables(Path), "");
  ASSERT_TRUE(Fw.GetVariable(u"Pr\u00FCbe", kVendor));
  Fw.SetVariable(u"Boot0001", kVendor, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS, std::vector<uint8_t>{2, 1});
  Fw.DeleteVariable(u"Gone", kVendor);
  // Scratch is volatile both in the file (0x6) and here, so its new value is not written and its
  // old line stays as it was.
  Fw.SetVariable(u"Scratch", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                 std::vector<uint8_t>{5});
  Fw.SetVariable(u"New", kVendor, kNvBs, std::vector<uint8_t>{6});
  ASSERT_EQ(Fw.SaveVariables(Path), "");
  // Boot0001 changes in place, Gone loses its line and New goes to the end, while comments and the
  // blank line stay put. The raw name comes back in escaped form.
  EXPECT_EQ(ReadText(Path), "# my store\n" + G + " Boot0001 0x00000007 0201\n\n  # indented\n" + G +
                                " Pr\\u00FCbe 0x00000007 02\n" + G + " Scratch 0x00000006 04\n" + G +
                                " New 0x00000003 06\n");
  const std::string Fresh = ScratchDir() + "/fresh.vars";
  ASSERT_EQ(Fw.SaveVariables(Fresh), "");
  EXPECT_EQ(ReadText(Fresh).rfind("# efihost variable store, one variable a line: GUID NAME 0xATTRIBUTES HEXDATA\n", 0),
            0u);
}

TEST_F(VariablesTest, MalformedStoreLinesAreNamed) {
  struct {
    const char *Line;
    const char *Error;
  } const Cases[] = {
      {"12345678-9ABC-DEF0-0102-030405060708 A 0x7", "f:2: expected four fields"},
      {"12345678-9ABC-DEF0-0102-03040506070 A 0x7 00", "f:2: bad vendor GUID"},
      {"12345678-9ABC-DEF0-0102-030405060708 A\\u00 0x7 00", "f:2: bad variable name"},
      {"12345678-9ABC-DEF0-0102-030405060708 A 7 00", "f:2: bad attributes '7'"},
      {"12345678-9ABC-DEF0-0102-030405060708 A 0x7 0", "f:2: data have an odd number"},
      {"12345678-9ABC-DEF0-0102-030405060708 A 0x7 0g", "f:2: bad hexadecimal digit"},
      {"12345678-9ABC-DEF0-0102-030405060708 A 0x7 00 extra", "f:2: unexpected text"},
      {"12345678-9ABC-DEF0-0102-030405060708 Pr\xC3 0x7 00",
       "f:2: bad variable name 'Pr\\xC3': malformed UTF-8 at byte 2"},
      {"12345678-9ABC-DEF0-0102-030405060708 A\\u0000 0x7 00", "f:2: bad variable name 'A\\u0000': \\u0000 would end"},
      {"12345678-9ABC-DEF0-0102-030405060708\x1B[2J A 0x7 00",
       "f:2: bad vendor GUID '12345678-9ABC-DEF0-0102-030405060708\\x1B[2J'"},
      {"12345678-9ABC-DEF0-0102-030405060708 A 0x7 \x07\x08", "f:2: bad hexadecimal digit"},
      {"12345678-9abc-def0-0102-030405060708 A 0x7 00\n12345678-9ABC-DEF0-0102-030405060708 \\u0041 0x3 01",
       "f:3: variable '\\u0041' of 12345678-9ABC-DEF0-0102-030405060708 is also on line 2"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    std::string Error;
    auto Parsed = hostfw::ParseVariableText(std::string("# comment\n") + Case.Line + "\n", "f", Error);
    // One bad line discards the whole result, even the good line ahead of the duplicate.
    EXPECT_TRUE(Parsed.empty());
    EXPECT_EQ(Error.rfind(Case.Error, 0), 0u) << Error;
  }
}

}  // namespace
