// OpenProtocol's attributes, row by row: who may open what while whom holds it, the
// disconnects an exclusive open causes, CloseProtocol and OpenProtocolInformation.
#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/Drivers.h"

// Checks who may open a protocol while someone else holds it, mostly through a table of rows with
// an optional first open, a request, the expected status and the number of open records left. Each
// case calls SetUp for two handles and three drivers, works on them through file-level state, and
// calls TearDown so that the next case starts fresh. OpenAs turns a row's attributes and agent
// into a real call. The cases that do not fit a row, such as closing, listing records and
// uninstalling, are written out after the table.
static const EFI_GUID Io = {0xC0F00101, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x11}};
// No handle here ever gets this protocol; it serves for the lookups that must fail.
static const EFI_GUID Missing = {0xC0F001FF, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x1F}};

#define BY_HANDLE EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL
#define GET EFI_OPEN_PROTOCOL_GET_PROTOCOL
#define TEST EFI_OPEN_PROTOCOL_TEST_PROTOCOL
#define CHILD EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER
// The attributes are bits, so DRIVER | EXCLUSIVE is a request of its own, and OpenAs can test for
// either with one mask.
#define DRIVER EFI_OPEN_PROTOCOL_BY_DRIVER
#define EXCLUSIVE EFI_OPEN_PROTOCOL_EXCLUSIVE

// The agents: two drivers that let go when stopped, one whose Stop fails.
enum AGENT { NO_AGENT, FIRST, SECOND, STICKY };

// One call of OpenProtocol as a row describes it; the controller is not listed because OpenAs
// derives it from the attributes.
struct OPENING {
  UINT32 Attributes;
  AGENT Agent;
};

struct ROW {
  const CHAR8 *What;
  OPENING Before;  // Attributes 0: none
  OPENING Request;
  // Passes NULL in place of the address for the interface, and also turns off the check of what
  // was handed out.
  BOOLEAN NullInterface;
  EFI_STATUS Expected;
  // Counts the records of Io on Device after the request, including one left by the first open.
  UINTN RecordsAfter;
};

// The handle opened, and the drivers that act as agents.
static UINT32 Interface = 0x1234;
static EFI_HANDLE Device;
// Stands in as the controller for opens that are neither by driver nor exclusive.
static EFI_HANDLE Other;
static CONFORMANCE_DRIVER First, Second, Sticky;

static EFI_HANDLE AgentHandle(AGENT Agent) {
  switch (Agent) {
    case FIRST: return First.Binding.DriverBindingHandle;
    case SECOND: return Second.Binding.DriverBindingHandle;
    case STICKY: return Sticky.Binding.DriverBindingHandle;
    // NO_AGENT ends up here, and its NULL is what the row about a missing agent passes on.
    default: return NULL;
  }
}

// A driver or an exclusive user manages the handle it opens; others name another one.
static EFI_STATUS OpenAs(OPENING Opening, VOID **Out) {
  // {DRIVER, FIRST} names Device as the controller, {GET, FIRST} names Other. A close must give
  // the same controller again, which is why TearDown tries both.
  EFI_HANDLE Controller = (Opening.Attributes & (DRIVER | EXCLUSIVE)) != 0 ? Device : Other;
  return OpenProtocol(Device, &Io, Out, AgentHandle(Opening.Agent), Controller, Opening.Attributes);
}

static UINTN RecordCount() {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  if (((EFI_OPEN_PROTOCOL_INFORMATION)gBS->OpenProtocolInformation)(Device, (EFI_GUID *)&Io, &Entries, &Count) !=
      EFI_SUCCESS) {
    // No row expects this value, so a failed query shows up as a wrong count and not as zero
    // records.
    return (UINTN)-1;
  }
  if (Entries != NULL) gBS->FreePool(Entries);
  return Count;
}

static BOOLEAN SetUp() {
  static const EFI_GUID OtherGuid = {0xC0F00102, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x12}};
  Device = NewHandle(&Io, &Interface);
  Other = NewHandle(&OtherGuid, &Interface);
  InstallDriver(&First, "first", &Io, NULL, 1);
  InstallDriver(&Second, "second", &Io, NULL, 1);
  InstallDriver(&Sticky, "sticky", &Io, NULL, 1);
  // Set after the install and needed by the cases where an exclusive open or an uninstall must be
  // refused.
  Sticky.StopFails = TRUE;
  return Device != NULL && Other != NULL;
}

static VOID TearDown() {
  // Must be the same GUID as in SetUp, because the uninstall looks the interface up by GUID and
  // pointer.
  static const EFI_GUID OtherGuid = {0xC0F00102, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x12}};
  static const AGENT Agents[] = {FIRST, SECOND, STICKY};
  for (AGENT Agent : Agents) {
    // All records are closed before the uninstall below. A driver's record still open would make
    // the firmware stop that driver first, and the sticky one would refuse. Closes that match no
    // record only return an error, which is ignored.
    CloseProtocol(Device, &Io, AgentHandle(Agent), Device);
    CloseProtocol(Device, &Io, AgentHandle(Agent), Other);
  }
  gBS->UninstallProtocolInterface(Device, (EFI_GUID *)&Io, &Interface);
  gBS->UninstallProtocolInterface(Other, (EFI_GUID *)&OtherGuid, &Interface);
  RemoveDriver(&First);
  RemoveDriver(&Second);
  RemoveDriver(&Sticky);
}

static BOOLEAN RunRow(const ROW *Row) {
  if (!Check(SetUp(), "setting up the handles")) return FALSE;
  BOOLEAN Ok = TRUE;
  VOID *Out = NULL;
  if (Row->Before.Attributes != 0) Ok = CheckStatus(OpenAs(Row->Before, &Out), EFI_SUCCESS, "the first open");
  // Cleared so that the comparison below sees what the request wrote and not the pointer left by
  // the first open.
  Out = NULL;
  Ok = Ok && CheckStatus(OpenAs(Row->Request, Row->NullInterface ? NULL : &Out), Row->Expected, Row->What);
  // EFI_ALREADY_STARTED must hand out the interface too, just like success. A NULL interface
  // leaves nothing to compare.
  if (Ok && !Row->NullInterface && (Row->Expected == EFI_SUCCESS || Row->Expected == EFI_ALREADY_STARTED)) {
    Ok = Check(Out == &Interface, "the interface handed out is another");
  }
  // Catches a right status with wrong bookkeeping: a refused request must add no record, and an
  // exclusive open must have removed the driver's.
  Ok = Ok && Check(RecordCount() == Row->RecordsAfter, "OpenProtocolInformation counts another number of records");
  // Reached after a failed check as well, since the steps above use Ok to skip work and do not
  // return.
  TearDown();
  return Ok;
}

// The position in the table is the number used in Row<Index>, so a row put in the middle shifts
// the cases after it. As an example of the last column, a driver open by FIRST and a get by SECOND
// differ in agent and controller and leave 2 records, while the same get made twice leaves 1.
static const ROW Rows[] = {
    {"get", {0, NO_AGENT}, {GET, FIRST}, FALSE, EFI_SUCCESS, 1},
    {"test needs no interface and leaves no record", {0, NO_AGENT}, {TEST, FIRST}, TRUE, EFI_SUCCESS, 0},
    {"by handle needs an interface", {0, NO_AGENT}, {BY_HANDLE, FIRST}, TRUE, EFI_INVALID_PARAMETER, 0},
    {"no attribute", {0, NO_AGENT}, {0, FIRST}, FALSE, EFI_INVALID_PARAMETER, 0},
    {"by driver needs an agent", {0, NO_AGENT}, {DRIVER, NO_AGENT}, FALSE, EFI_INVALID_PARAMETER, 0},
    {"get twice is one record", {GET, FIRST}, {GET, FIRST}, FALSE, EFI_SUCCESS, 1},
    {"by driver again by the same driver", {DRIVER, FIRST}, {DRIVER, FIRST}, FALSE, EFI_ALREADY_STARTED, 1},
    {"by driver while another driver holds it", {DRIVER, FIRST}, {DRIVER, SECOND}, FALSE, EFI_ACCESS_DENIED, 1},
    {"get while a driver holds it", {DRIVER, FIRST}, {GET, SECOND}, FALSE, EFI_SUCCESS, 2},
    {"exclusive disconnects the driver", {DRIVER, FIRST}, {EXCLUSIVE, SECOND}, FALSE, EFI_SUCCESS, 1},
    {"driver-exclusive disconnects the driver", {DRIVER, FIRST}, {DRIVER | EXCLUSIVE, SECOND}, FALSE, EFI_SUCCESS, 1},
    {"exclusive refused when the driver will not stop",
     {DRIVER, STICKY},
     {EXCLUSIVE, SECOND},
     FALSE,
     EFI_ACCESS_DENIED,
     1},
    {"by driver while held exclusively", {EXCLUSIVE, SECOND}, {DRIVER, FIRST}, FALSE, EFI_ACCESS_DENIED, 1},
    {"exclusive while held exclusively", {EXCLUSIVE, SECOND}, {EXCLUSIVE, FIRST}, FALSE, EFI_ACCESS_DENIED, 1},
    {"driver-exclusive again by the same driver",
     {DRIVER | EXCLUSIVE, FIRST},
     {DRIVER | EXCLUSIVE, FIRST},
     FALSE,
     EFI_ALREADY_STARTED,
     1},
};

// One case per row, so that each row is named on its own line.
// U-Boot: "test" keeps a record for a test open, which uses nothing and is never
// closed; "by-driver-same-driver" and "driver-exclusive-same-driver" return
// EFI_ALREADY_STARTED without the interface, which a driver's Start needs in that case.
template <UINTN Index>
static BOOLEAN Row() {
  // The index is a template argument because a case is run without arguments, so each row needs a
  // function of its own.
  return RunRow(&Rows[Index]);
}

// U-Boot: the interface is left as it was instead of being cleared.
static BOOLEAN MissingProtocolIsUnsupported() {
  if (!Check(SetUp(), "setting up the handles")) return FALSE;
  // Starts as its own address, which is surely not NULL, so that clearing it can be seen.
  VOID *Out = &Out;
  BOOLEAN Ok = CheckStatus(OpenProtocol(Device, &Missing, &Out, gImage, NULL, GET), EFI_UNSUPPORTED,
                           "opening a protocol the handle lacks") &&
               Check(Out == NULL, "the interface was not cleared");
  // The protocol, agent and controller are all valid here, so only the mix of attributes can be
  // the reason for the refusal.
  Ok &= CheckStatus(OpenProtocol(Device, &Io, &Out, gImage, Device, GET | DRIVER), EFI_INVALID_PARAMETER,
                    "attributes that do not combine");
  TearDown();
  return Ok;
}

static BOOLEAN CloseNeedsTheSameAgentAndController() {
  if (!Check(SetUp(), "setting up the handles")) return FALSE;
  VOID *Out = NULL;
  // A get is opened with Other as the controller, so only FIRST together with Other matches this
  // record.
  BOOLEAN Ok = CheckStatus(OpenAs({GET, FIRST}, &Out), EFI_SUCCESS, "get");
  Ok &=
      CheckStatus(CloseProtocol(Device, &Io, AgentHandle(SECOND), Other), EFI_NOT_FOUND, "closing with another agent");
  Ok &= CheckStatus(CloseProtocol(Device, &Io, AgentHandle(FIRST), Device), EFI_NOT_FOUND,
                    "closing with another controller");
  Ok &= CheckStatus(CloseProtocol(Device, &Io, NULL, Other), EFI_INVALID_PARAMETER, "closing without an agent");
  // Comes after the closes that must fail, so its success also shows that they left the record in
  // place.
  Ok &= CheckStatus(CloseProtocol(Device, &Io, AgentHandle(FIRST), Other), EFI_SUCCESS, "close") &&
        Check(RecordCount() == 0, "the record stayed after the close");
  Ok &= CheckStatus(CloseProtocol(Device, &Missing, AgentHandle(FIRST), Other), EFI_NOT_FOUND,
                    "closing a protocol the handle lacks");
  TearDown();
  return Ok;
}

static BOOLEAN InformationListsAgentsAndCounts() {
  if (!Check(SetUp(), "setting up the handles")) return FALSE;
  VOID *Out = NULL;
  OpenAs({DRIVER, FIRST}, &Out);
  OpenAs({GET, SECOND}, &Out);
  // Repeats the call before it exactly, which must raise that record's OpenCount to 2 and not add
  // a third record.
  OpenAs({GET, SECOND}, &Out);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  BOOLEAN Ok = CheckStatus(
      ((EFI_OPEN_PROTOCOL_INFORMATION)gBS->OpenProtocolInformation)(Device, (EFI_GUID *)&Io, &Entries, &Count),
      EFI_SUCCESS, "OpenProtocolInformation");
  // The code below reads entries 0 and 1, so it may run only with exactly two records.
  Ok = Ok && Check(Count == 2, "not two records");
  if (Ok) {
    // The records may come in either order: if the driver's is entry 1, the one for the gets is
    // entry 1 - 1 = 0.
    UINTN Driver = Entries[0].Attributes == DRIVER ? 0 : 1;
    Ok = Check(Entries[Driver].AgentHandle == AgentHandle(FIRST) && Entries[Driver].ControllerHandle == Device &&
                   Entries[Driver].OpenCount == 1,
               "the driver's record is wrong") &&
         Check(Entries[1 - Driver].Attributes == GET && Entries[1 - Driver].OpenCount == 2,
               "the two gets are not one record opened twice");
  }
  if (Entries != NULL) gBS->FreePool(Entries);
  TearDown();
  return Ok;
}

static BOOLEAN UninstallStopsTheDriverFirst() {
  if (!Check(SetUp(), "setting up the handles")) return FALSE;
  VOID *Out = NULL;
  OpenAs({DRIVER, FIRST}, &Out);
  // Cleared after the open, so the log holds only what the uninstall caused.
  ClearLog();
  BOOLEAN Ok = CheckStatus(gBS->UninstallProtocolInterface(Device, (EFI_GUID *)&Io, &Interface), EFI_SUCCESS,
                           "uninstalling an interface a driver holds") &&
               CheckLog("first.Stop(0)", "the driver was not stopped first");
  // Installed again (the handle went with it) for the sticky driver, which will not let go.
  Device = NULL;
  // With Device set to NULL the firmware makes a new handle, which the open below and TearDown
  // then use.
  gBS->InstallProtocolInterface(&Device, (EFI_GUID *)&Io, EFI_NATIVE_INTERFACE, &Interface);
  OpenAs({DRIVER, STICKY}, &Out);
  // The refusal must leave the interface installed; TearDown removes it afterwards.
  Ok &= CheckStatus(gBS->UninstallProtocolInterface(Device, (EFI_GUID *)&Io, &Interface), EFI_ACCESS_DENIED,
                    "uninstalling an interface a driver will not let go of");
  // Lets the sticky driver stop normally from here on, so that it cannot hold up the clean-up.
  Sticky.StopFails = FALSE;
  TearDown();
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"get", Row<0>},
    {"test", Row<1>},
    {"by-handle-needs-interface", Row<2>},
    {"no-attribute", Row<3>},
    {"by-driver-needs-agent", Row<4>},
    {"get-twice", Row<5>},
    {"by-driver-same-driver", Row<6>},
    {"by-driver-other-driver", Row<7>},
    {"get-while-driver", Row<8>},
    {"exclusive-disconnects", Row<9>},
    {"driver-exclusive-disconnects", Row<10>},
    {"exclusive-refused-by-sticky-driver", Row<11>},
    {"by-driver-while-exclusive", Row<12>},
    {"exclusive-while-exclusive", Row<13>},
    {"driver-exclusive-same-driver", Row<14>},
    {"missing-protocol", MissingProtocolIsUnsupported},
    {"close-protocol", CloseNeedsTheSameAgentAndController},
    {"open-protocol-information", InformationListsAgentsAndCounts},
    {"uninstall-stops-driver", UninstallStopsTheDriverFirst},
};
// Ties the table to Row<0> to Row<14> above: adding or removing a row stops the build until this
// number, and with it the case list, is looked at again.
static_assert(sizeof(Rows) / sizeof(Rows[0]) == 15);

const CONFORMANCE_FAMILY OpenProtocolFamily = CONFORMANCE_FAMILY_OF("open-protocol", Cases);
