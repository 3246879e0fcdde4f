// Set callbacks: order, duplicates, cancel, by GUID versus by number, running when the
// write is refused, changing the stored value, cancelling during the walk, nesting.
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

image::Description CallbackDatabase() {
  DescriptionBuilder B;
  B.Add("PeiWord", Phase::Pei, ValueType::Uint32, 1);
  B.Add("PeiEx", Phase::Pei, ValueType::Uint32, 2, 0x10, 1);
  B.Add("Word", Phase::Dxe, ValueType::Uint32, 3);
  B.Add("Other", Phase::Dxe, ValueType::Uint32, 4);
  B.Add("Vpd", Phase::Dxe, ValueType::Uint32, 0, 0x20, 1).Kind = StorageKind::Vpd;
  B.Add("DxeEx", Phase::Dxe, ValueType::Uint32, 5, 0x21, 1);
  return B.Desc;
}

// What each callback saw, in call order.
struct Call {
  char Who;
  const EFI_GUID *Guid;
  UINTN Token;
  uint32_t Value;
  UINTN Size;
};
std::vector<Call> Calls;
// What a callback does besides recording: set up by each test.
std::function<void(char Who, VOID *Data)> Action;

void Record(char Who, const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  uint32_t Value = 0;
  std::memcpy(&Value, Data, Size < 4 ? Size : 4);
  Calls.push_back({Who, Guid, Token, Value, Size});
  if (Action) {
    Action(Who, Data);
  }
}
VOID EFIAPI CallbackA(const EFI_GUID *G, UINTN T, VOID *D, UINTN S) { Record('A', G, T, D, S); }
VOID EFIAPI CallbackB(const EFI_GUID *G, UINTN T, VOID *D, UINTN S) { Record('B', G, T, D, S); }
VOID EFIAPI CallbackC(const EFI_GUID *G, UINTN T, VOID *D, UINTN S) { Record('C', G, T, D, S); }

std::string Order() {
  std::string Result;
  for (const Call &C : Calls) {
    Result += C.Who;
  }
  return Result;
}

class SetCallbacks : public ::testing::Test {
 protected:
  SetCallbacks() : Db(CallbackDatabase()) {
    Calls.clear();
    Action = nullptr;
  }
  ~SetCallbacks() override { Action = nullptr; }
  ConfigDb Db;
};

TEST_F(SetCallbacks, RegistrationOrderDuplicatesAndCancel) {
  UINTN N = Db.Number("Word");
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackB), EFI_SUCCESS);
  EXPECT_EQ(Db.PiPcd->CallbackOnSet(nullptr, N, CallbackA), EFI_SUCCESS);  // already there
  EXPECT_EQ(Db.Pcd->Set32(N, 42), EFI_SUCCESS);
  EXPECT_EQ(Order(), "AB");
  // By number: a null GUID and the global number, with the value about to be stored.
  EXPECT_EQ(Calls[0].Guid, nullptr);
  EXPECT_EQ(Calls[0].Token, N);
  EXPECT_EQ(Calls[0].Value, 42u);
  EXPECT_EQ(Calls[0].Size, 4u);
  EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, N, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, N, CallbackA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, Db.Number("Other"), CallbackB), EFI_INVALID_PARAMETER);
  Calls.clear();
  EXPECT_EQ(Db.Pcd->Set32(N, 43), EFI_SUCCESS);
  EXPECT_EQ(Order(), "B");
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, N, nullptr), EFI_INVALID_PARAMETER);
}

// Which callbacks a write runs: by (GUID, Ex number) with the writer's GUID pointer and
// the Ex number; an Ex token written by its global number runs none.
TEST_F(SetCallbacks, ByGuidVersusByNumber) {
  const EFI_GUID SpaceCopy = *Db.Space(1);  // same bytes, another pointer
  EXPECT_EQ(Db.Pcd->CallbackOnSet(Db.Space(1), 0x21, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Db.Number("DxeEx"), CallbackB), EFI_SUCCESS);  // the same list
  EXPECT_EQ(Db.PiPcd->Set32(&SpaceCopy, 0x21, 7), EFI_SUCCESS);
  ASSERT_EQ(Order(), "AB");
  EXPECT_EQ(Calls[0].Guid, &SpaceCopy);
  EXPECT_EQ(Calls[0].Token, 0x21u);
  Calls.clear();
  EXPECT_EQ(Db.Pcd->Set32(Db.Number("DxeEx"), 8), EFI_SUCCESS);
  EXPECT_EQ(Order(), "");
  EXPECT_EQ(Db.Pcd->Get32(Db.Number("DxeEx")), 8u);
  // A PEI non-Ex token by number.
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Db.Number("PeiWord"), CallbackC), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->Set32(Db.Number("PeiWord"), 9), EFI_SUCCESS);
  ASSERT_EQ(Order(), "C");
  EXPECT_EQ(Calls[0].Token, Db.Number("PeiWord"));
}

TEST_F(SetCallbacks, RunEvenWhenTheWriteIsRefused) {
  EXPECT_EQ(Db.Pcd->CallbackOnSet(Db.Space(1), 0x20, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(Db.Space(1), 0x10, CallbackB), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Db.Number("Word"), CallbackC), EFI_SUCCESS);
  EXPECT_EQ(Db.PiPcd->Set32(Db.Space(1), 0x20, 1), EFI_INVALID_PARAMETER);  // VPD: read-only
  EXPECT_EQ(Db.PiPcd->Set16(Db.Space(1), 0x10, 1), EFI_INVALID_PARAMETER);  // wrong width
  EXPECT_EQ(Db.Pcd->Set16(Db.Number("Word"), 1), EFI_INVALID_PARAMETER);    // by number: checked first
  EXPECT_EQ(Order(), "AB");
  EXPECT_EQ(Calls[1].Size, 2u);
}

TEST_F(SetCallbacks, CallbackChangesTheStoredValue) {
  UINTN N = Db.Number("Word");
  Action = [](char, VOID *Data) { *static_cast<uint32_t *>(Data) += 1000; };
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackB), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->Set32(N, 1), EFI_SUCCESS);
  EXPECT_EQ(Calls[1].Value, 1001u);  // B sees A's change
  EXPECT_EQ(Db.Pcd->Get32(N), 2001u);
}

// Cancelling during the walk, from the running callback: the walk goes on with the
// nodes still registered and never touches a freed one.
TEST(SetCallbacksWalk, CancelDuringTheWalk) {
  Action = nullptr;
  struct Case {
    const char *Name;
    char Canceller;
    std::string Cancelled;  // in this order
    std::string FirstWalk;
    std::string SecondWalk;
  };
  const std::vector<Case> Cases = {
      {"itself", 'A', "A", "ABC", "BC"},
      {"the next", 'A', "B", "AC", "AC"},
      {"itself and the next", 'A', "AB", "AC", "C"},
      {"the previous", 'B', "A", "ABC", "BC"},
      {"the last, itself", 'C', "C", "ABC", "AB"},
      {"all", 'B', "ABC", "AB", ""},
  };
  static const std::map<char, EFI_PCD_PROTOCOL_CALLBACK> Functions = {
      {'A', CallbackA}, {'B', CallbackB}, {'C', CallbackC}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ConfigDb Local(CallbackDatabase());
    UINTN N = Local.Number("Word");
    for (char Who : std::string("ABC")) {
      ASSERT_EQ(Local.Pcd->CallbackOnSet(nullptr, N, Functions.at(Who)), EFI_SUCCESS);
    }
    Calls.clear();
    bool Done = false;
    Action = [&](char Who, VOID *) {
      if (Who == C.Canceller && !Done) {
        Done = true;
        for (char Victim : C.Cancelled) {
          EXPECT_EQ(Local.Pcd->CancelCallback(nullptr, N, Functions.at(Victim)), EFI_SUCCESS);
        }
      }
    };
    EXPECT_EQ(Local.Pcd->Set32(N, 1), EFI_SUCCESS);
    EXPECT_EQ(Order(), C.FirstWalk);
    Calls.clear();
    EXPECT_EQ(Local.Pcd->Set32(N, 2), EFI_SUCCESS);
    EXPECT_EQ(Order(), C.SecondWalk);
    Action = nullptr;
    EXPECT_TRUE(Local.Fw.Failures().empty());
  }
}

// A callback that sets another token runs that token's callbacks inside its own walk;
// one that registers on its own token extends the running walk.
TEST_F(SetCallbacks, NestedSetsAndRegistrations) {
  UINTN Word = Db.Number("Word"), Other = Db.Number("Other");
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Word, CallbackA), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Other, CallbackB), EFI_SUCCESS);
  Action = [&](char Who, VOID *) {
    if (Who == 'A') {
      EXPECT_EQ(Db.Pcd->Set32(Other, 5), EFI_SUCCESS);
      EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, Word, CallbackC), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Db.Pcd->Set32(Word, 1), EFI_SUCCESS);
  EXPECT_EQ(Order(), "ABC");
  EXPECT_EQ(Db.Pcd->Get32(Other), 5u);
  EXPECT_EQ(Db.Fw.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
}

TEST_F(SetCallbacks, FailedNodeAllocation) {
  UINTN N = Db.Number("Word");
  Db.Fw.FailNthAllocation(1);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackA), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db.Pcd->Set32(N, 1), EFI_SUCCESS);
  EXPECT_EQ(Order(), "");
  EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, N, CallbackA), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, CallbackA), EFI_SUCCESS);
}

}  // namespace
}  // namespace configdb_test
