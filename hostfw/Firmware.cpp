/*
 * Builds the emulated firmware's state, makes it reachable from service functions that get no
 * context argument, and tears it down again. The constructor registers the object in one
 * process-wide pointer, fills the service tables and finishes with their checksums. Core() then
 * resolves that pointer to the live state, and the destructor clears it once the memory is
 * released. The accessors read or change the same state directly.
 */
#include "hostfw/Firmware.h"

#include <cstdio>
#include <cstdlib>

#include "hostfw/Core.h"
#include "platform/PiHob.h"

namespace hostfw {
namespace {

Firmware *CurrentFirmware = nullptr;

constexpr uint32_t kFirmwareRevision = 0x00010000;
const CHAR16 kFirmwareVendor[] = u"hostfw";

}  // namespace

// Records the message before calling the hook, so it stays in the log even if the hook throws.
void Firmware::State::Fail(const std::string &Message) {
  FailureLog.push_back(Message);
  if (FailureHook) {
    FailureHook(Message);
  } else {
    std::fprintf(stderr, "hostfw: %s\n", Message.c_str());
  }
}

// Aborts when there is no firmware, since it returns a reference and would have nothing to refer
// to; Current() returns null in that case.
Firmware::State &Core() {
  if (CurrentFirmware == nullptr) {
    std::fprintf(stderr, "hostfw: a firmware service was called with no Firmware alive\n");
    std::abort();
  }
  return CurrentFirmware->Internal();
}

Firmware::Firmware() : Impl(std::make_unique<State>()) {
  if (CurrentFirmware != nullptr) {
    std::fprintf(stderr, "hostfw: a second Firmware was created while one is alive\n");
    std::abort();
  }
  // Set ahead of the Init calls so that code they reach can use Core(); Impl already exists here.
  CurrentFirmware = this;
  State &S = *Impl;
  S.Owner = this;
  S.LastTick = std::chrono::steady_clock::now();
  S.Boot.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, kFirmwareRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  S.Runtime.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, kFirmwareRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  // Must precede the Init calls, which put real services over these placeholders.
  FillUnimplemented(S.Boot, S.Runtime);
  InitPool(S);
  InitEventServices(S.Boot);
  InitProtocolServices(S.Boot);
  InitImageServices(S.Boot);
  InitMiscServices(S.Boot);
  InitMemoryMapService(S.Boot);
  InitOpenProtocolServices(S.Boot);
  InitDriverModelServices(S.Boot);
  InitDevicePathServices(S.Boot);
  InitPageServices(S.Boot);
  InitEventGroupServices(S.Boot);
  InitVariableServices(S.Runtime);
  InitVariableInfoService(S.Runtime);
  InitRuntimeTimeServices(S.Runtime);
  InitConsole(S);
  // UEFI encodes revision 2.7 as major 2 in the high half and 70 in the low half, giving
  // 0x00020046.
  S.System.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 70, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  S.System.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  S.System.FirmwareRevision = kFirmwareRevision;
  S.System.ConOut = &S.ConOut;
  S.System.StdErr = &S.StdErr;
  S.System.BootServices = &S.Boot;
  S.System.RuntimeServices = &S.Runtime;
  InitFirmwareVolume(S);
  RebuildHobList(S);
  // Comes last because each header's CRC covers the table's contents, which the steps above still
  // change.
  UpdateTableCrcs(S);
}

Firmware::~Firmware() {
  State &S = *Impl;
  // The tick can run image code, so it stops before any image memory goes.
  StopRealTimeTick(S);
  for (auto &[Handle, Image] : S.Images) {
    if (!Image->Host) UnmapPeImage(Image->Info.MappedBase, Image->MappedSize);
  }
  ReleasePool(S);
  ReleasePages(S);
  CurrentFirmware = nullptr;
}

Firmware *Firmware::Current() { return CurrentFirmware; }
EFI_SYSTEM_TABLE *Firmware::SystemTable() { return &Impl->System; }
EFI_BOOT_SERVICES *Firmware::BootServices() { return &Impl->Boot; }
EFI_RUNTIME_SERVICES *Firmware::RuntimeServices() { return &Impl->Runtime; }

// A null Table removes the entry for Guid, or adds nothing if there is none; otherwise the entry
// is replaced or appended.
void PublishConfigTable(Firmware::State &S, const EFI_GUID &Guid, VOID *Table) {
  for (auto It = S.ConfigTables.begin(); It != S.ConfigTables.end(); ++It) {
    if (It->VendorGuid == Guid) {
      if (Table == nullptr) {
        S.ConfigTables.erase(It);
      } else {
        It->VendorTable = Table;
      }
      // Marks the request as handled, so the append below can't add a duplicate.
      Table = nullptr;
      break;
    }
  }
  if (Table != nullptr) S.ConfigTables.push_back({Guid, Table});
  S.System.NumberOfTableEntries = S.ConfigTables.size();
  // Appending may move the vector's storage, so the published pointer is refreshed on each call.
  S.System.ConfigurationTable = S.ConfigTables.empty() ? nullptr : S.ConfigTables.data();
  UpdateTableCrcs(S);
}

// Returns the live log, not a copy: ClearFailures() empties what a caller still refers to.
const std::vector<std::string> &Firmware::Failures() const { return Impl->FailureLog; }
void Firmware::ClearFailures() { Impl->FailureLog.clear(); }
void Firmware::SetFailureHook(std::function<void(const std::string &)> Hook) { Impl->FailureHook = std::move(Hook); }
void Firmware::SetTraceHook(std::function<void(const std::string &)> Hook) { Impl->TraceHook = std::move(Hook); }
// The enumerator is the index: RaiseTPL reads slot 0, RestoreTPL slot 1.
uint64_t Firmware::CallCount(Service S) const { return Impl->Counters[static_cast<size_t>(S)]; }
void Firmware::ResetCallCounts() { Impl->Counters.fill(0); }
const std::string &Firmware::ConsoleText() const { return Impl->Console; }
void Firmware::ClearConsoleText() { Impl->Console.clear(); }
bool Firmware::ConOutLineOpen() const { return Impl->ConOutLineOpen; }
void Firmware::SetConsoleEcho(bool On) { Impl->ConsoleEcho = On; }
const std::string &Firmware::LastError() const { return Impl->LastError; }

}  // namespace hostfw
