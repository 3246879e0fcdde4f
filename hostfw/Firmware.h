// hostfw: a UEFI firmware core emulated in a Linux process, for tests and efihost.
//
// One Firmware object is one fresh boot: a system table with the boot-services and
// runtime-services tables in their exact UEFI layout (their header CRCs kept current), a
// pool and page allocator (code is executable), task priority levels with event dispatch
// and event groups, timers and a watchdog on a virtual clock, the protocol database with
// OpenProtocol's records, ConnectController and DisconnectController, configuration
// tables, a GUIDed HOB list, a firmware volume serving RAW sections, a variable store, a
// ConOut that captures text and keeps its mode, the loader for PE32+ images (x64, and EBC
// through EFI_EBC_PROTOCOL; LoadImage also reads them from a simple file system, LoadFile2
// or LoadFile), ExitBootServices, the time services on the host clock, ResetSystem (see
// SetResetHook) and a VARIABLE_WRITE_LOCK_PROTOCOL provider. Only one Firmware may be
// alive at a time: the EFIAPI entry points of the tables serve the current one.
//
// Typical use in a test:
//   hostfw::Firmware Fw;
//   Fw.AddFvRawSection(FileGuid, Bytes);          // before images start
//   Fw.AddGuidHob(HobGuid, Bytes);                 // in order
//   auto Load = Fw.LoadImageFile(Path);            // Load.Error names what is wrong
//   EFI_STATUS Status = Fw.StartImage(Load.Handle);
//   VOID *Interface = Fw.LocateProtocol(Guid);
//
// Failures that a test should see (TPL misuse, double frees, frees of foreign pointers,
// calls of unimplemented services, HOBs added after an image started, a WaitForEvent
// that could never return) go to the failure hook; by default they are printed on
// stderr and kept in Failures().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Uefi.h"

namespace hostfw {

// Boot and runtime services that are counted, traced and (some) fault-injected: one
// X(Name) a line, Name being the UEFI name of the service.
#define HOSTFW_SERVICES(X) \
  X(RaiseTPL) \
  X(RestoreTPL) \
  X(AllocatePool) \
  X(FreePool) \
  X(GetMemoryMap) \
  X(CreateEvent) \
  X(SetTimer) \
  X(WaitForEvent) \
  X(SignalEvent) \
  X(CloseEvent) \
  X(CheckEvent) \
  X(InstallProtocolInterface) \
  X(ReinstallProtocolInterface) \
  X(UninstallProtocolInterface) \
  X(HandleProtocol) \
  X(RegisterProtocolNotify) \
  X(LocateHandle) \
  X(InstallConfigurationTable) \
  X(Exit) \
  X(Stall) \
  X(LocateHandleBuffer) \
  X(LocateProtocol) \
  X(InstallMultipleProtocolInterfaces) \
  X(UninstallMultipleProtocolInterfaces) \
  X(CopyMem) \
  X(SetMem) \
  X(GetVariable) \
  X(GetNextVariableName) \
  X(SetVariable) \
  X(OutputString) \
  X(ReadSection) \
  X(LockVariable) \
  X(SetWatchdogTimer) \
  X(GetNextMonotonicCount) \
  X(CalculateCrc32) \
  X(OpenProtocol) \
  X(CloseProtocol) \
  X(OpenProtocolInformation) \
  X(ProtocolsPerHandle) \
  X(ConnectController) \
  X(DisconnectController) \
  X(LocateDevicePath) \
  X(LoadImage) \
  X(StartImage) \
  X(UnloadImage) \
  X(AllocatePages) \
  X(FreePages) \
  X(CreateEventEx) \
  X(ExitBootServices) \
  X(GetTime) \
  X(SetTime) \
  X(GetWakeupTime) \
  X(SetWakeupTime) \
  X(GetNextHighMonotonicCount) \
  X(ResetSystem) \
  X(QueryVariableInfo)

enum class Service : uint32_t {
#define HOSTFW_SERVICE_ENUMERATOR(Name) Name,
  HOSTFW_SERVICES(HOSTFW_SERVICE_ENUMERATOR)
#undef HOSTFW_SERVICE_ENUMERATOR
      Count
};
// The UEFI name of a service ("AllocatePool").
const char *ServiceName(Service S);

// The result of loading an image: Handle is null when the image was refused, and Error
// then says why, naming the file, the field or the offset at fault.
struct ImageLoad {
  EFI_HANDLE Handle = nullptr;
  std::string Error;
  explicit operator bool() const { return Handle != nullptr; }
};

// What the loader learnt about a loaded image (headers as they stand in the file).
struct ImageSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};
enum class ImageEvent { Loaded, Starting, Unloading };
struct ImageInfo;
using ImageHook =
    std::function<void(ImageEvent Event, EFI_HANDLE Image, const ImageInfo &Info, std::span<const uint8_t> Bytes)>;

struct ImageInfo {
  std::string Name;  // file path, or the name given with the bytes
  uint16_t Machine = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t TimeDateStamp = 0;
  uint64_t ImageBase = 0;  // the preferred base from the header
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t AddressOfEntryPoint = 0;
  struct Directory {
    uint32_t VirtualAddress = 0;
    uint32_t Size = 0;
  };
  std::vector<Directory> Directories;  // NumberOfRvaAndSizes entries
  std::vector<ImageSection> Sections;
  uint32_t RelocationCount = 0;  // DIR64 entries applied (ABSOLUTE padding excluded)
  uint8_t *MappedBase = nullptr;
  bool Started = false;
  // The entry point's status once it has returned (the image stays resident only when
  // it is a driver that returned success).
  std::optional<EFI_STATUS> EntryStatus;
};
// Data directory indices.
constexpr size_t kImportDirectory = 1;
constexpr size_t kBaseRelocationDirectory = 5;

// One LockVariable request as the provider received it.
struct LockRequest {
  std::u16string Name;
  EFI_GUID Guid;
};

// One variable of the store.
struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

// The exit status of a process whose firmware was reset with no reset hook (or whose
// hook returned).
constexpr int kResetExitCode = 6;

// How often an injected status is returned.
constexpr uint64_t kAlways = UINT64_MAX;

class Firmware {
 public:
  // A fresh firmware at TPL_APPLICATION, clock 0, empty stores. Becomes the current one;
  // creating a second while one is alive aborts.
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware that the EFIAPI entry points serve, or null.
  static Firmware *Current();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();

  // --- Platform content, given before images start ---------------------------------
  // Adds a RAW section to the firmware file FileGuid of the volume that every image's
  // device handle carries. Sections of one file are numbered 0, 1, ... in the order added.
  void AddFvRawSection(const EFI_GUID &FileGuid, std::span<const uint8_t> Data);
  // Appends a GUID-extension HOB (data padded to 8 bytes) to the HOB list, which the
  // configuration table publishes. Refused (failure hook) once an image has started,
  // since started drivers may keep pointers into the list.
  void AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data);
  // The HOB list: a handoff HOB, the GUID HOBs in order, the end HOB.
  VOID *HobList();

  // --- Images ------------------------------------------------------------------------
  // Loads a PE32+ image (machine x64 or EBC): strict header checks, sections mapped into
  // executable memory, base relocations applied, a loaded-image protocol installed on a
  // new image handle whose DeviceHandle carries the firmware volume.
  ImageLoad LoadImageFile(const std::string &Path);
  ImageLoad LoadImageBytes(std::span<const uint8_t> Bytes, const std::string &Name = "image");
  // Sets the loaded image's LoadOptions to Options as a NUL-terminated UCS-2 string.
  void SetLoadOptions(EFI_HANDLE Image, std::u16string_view Options);
  // Starts a loaded image: an x64 image's entry point is called with (ImageHandle,
  // SystemTable); an EBC image is started through EFI_EBC_PROTOCOL.CreateThunk and a call
  // of the thunk. Returns the entry point's status (or the one given to Exit). Refusals
  // (no such image, already started, no EBC protocol) return an error status and leave a
  // message in LastError().
  EFI_STATUS StartImage(EFI_HANDLE Image);
  // Unloads an image. A resident image (a driver whose entry returned success, or one
  // still running) goes through its loaded image's Unload function, EFI_UNSUPPORTED when
  // it has none; an application that returned, or a driver that failed, needs none, as
  // firmware would have unloaded it on return. A started EBC image is also handed to
  // the EBC protocol's UnloadImage. On success the image handle and its memory are gone.
  EFI_STATUS UnloadImage(EFI_HANDLE Image);
  // A handle with a loaded-image protocol (DeviceHandle = the volume) but no PE image,
  // for driver code linked into the test (configdb_host, bytevm_host).
  EFI_HANDLE CreateHostImageHandle(const std::string &Name = "host-image");
  // What the loader knows about an image handle, or null.
  const ImageInfo *FindImage(EFI_HANDLE Image) const;
  const std::string &LastError() const;

  // --- Protocol database --------------------------------------------------------------
  // The first interface of Protocol in handle order, or null.
  VOID *LocateProtocol(const EFI_GUID &Protocol);
  // The interface of Protocol on Handle, or null.
  VOID *HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  // Handles carrying Protocol (every handle when null), in creation order.
  std::vector<EFI_HANDLE> LocateHandles(const EFI_GUID *Protocol = nullptr);
  // Installs an interface as InstallProtocolInterface does (null *Handle makes a handle).
  EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);

  // --- VARIABLE_WRITE_LOCK_PROTOCOL provider ------------------------------------------
  // Installs a new provider instance on a new handle (protocol notifications fire) and
  // returns the handle. Every instance records requests into one list and locks into one
  // set; SetVariable of a locked variable gives EFI_WRITE_PROTECTED.
  EFI_HANDLE InstallVariableLock();
  const std::vector<LockRequest> &LockRequests() const;
  bool IsVariableLocked(std::u16string_view Name, const EFI_GUID &Guid) const;

  // --- Variable store (direct access bypasses locks, fault injection and counters) ----
  std::optional<Variable> GetVariable(std::u16string_view Name, const EFI_GUID &Guid) const;
  void SetVariable(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes, std::span<const uint8_t> Data);
  bool DeleteVariable(std::u16string_view Name, const EFI_GUID &Guid);
  // Every variable, in creation order.
  std::vector<Variable> Variables() const;
  // The text file format: see VariableFile.h. Load adds to (and replaces in) the store; an
  // absent file loads nothing. Save writes the non-volatile variables, over the layout of
  // the file that Load read from Path, and replaces the file in one step. Both return an
  // empty string or an error naming the file and line (or the OS reason).
  std::string LoadVariables(const std::string &Path);
  std::string SaveVariables(const std::string &Path) const;

  // --- Time and priority ---------------------------------------------------------------
  // The virtual clock, in 100 ns units.
  uint64_t Now() const;
  // Moves the clock forward; timers fall due in time order, their events are signalled,
  // and notifications run at their TPL as far as the current TPL allows.
  void AdvanceClock(uint64_t Delta100ns);
  // A real-time tick for soak tests, every TickMicroseconds of real time, that acts like
  // a timer interrupt: when it lands in image code (a loaded image or code pool) while
  // the TPL is below TPL_HIGH_LEVEL, the clock moves right there, so timers fall due and
  // their notifications run in the middle of the image's code; otherwise the clock moves
  // at the next service call. Each tick moves the clock by ClockStep100ns, or by the real
  // time elapsed when that is 0.
  void SetRealTimeTick(bool On, uint32_t TickMicroseconds = 1000, uint64_t ClockStep100ns = 0);
  // Calls of every counted service with the TPL at which they were made, before they run.
  // Null switches it off.
  void SetCallHook(std::function<void(Service S, EFI_TPL Tpl)> Hook);
  EFI_TPL CurrentTpl() const;
  // Called by ResetSystem and by an expired watchdog timer (type EfiResetCold, status
  // EFI_TIMEOUT, data u"watchdog") with the reset type, status and the string that
  // starts the reset data. It must not return (efihost ends the run, a test throws);
  // without a hook, or when it returns, the process exits with kResetExitCode.
  void SetResetHook(std::function<void(uint32_t Type, EFI_STATUS Status, const std::u16string &Data)> Hook);
  // Signals every event of an event group, as SignalEvent of a member does (efihost
  // signals the ready-to-boot group before it starts the application).
  void SignalEventGroup(const EFI_GUID &Group);
  // Whether ExitBootServices has succeeded: every boot service now fails, named.
  bool BootServicesEnded() const;

  // --- ConOut ------------------------------------------------------------------------
  // All text written to ConOut and StdErr so far, as UTF-8.
  const std::string &ConsoleText() const;
  void ClearConsoleText();
  // Whether ConOut's text so far ends in the middle of a line (StdErr's is not counted).
  bool ConOutLineOpen() const;
  // Also write ConOut text to stdout and StdErr text to stderr as it arrives (efihost does).
  void SetConsoleEcho(bool On);

  // --- Fault injection and counters ----------------------------------------------------
  // The Nth pool allocation from now (1 = the next) fails with EFI_OUT_OF_RESOURCES; 0
  // cancels.
  void FailNthAllocation(uint64_t N);
  // Every allocation of PoolType fails while On.
  void FailAllocationsOfType(EFI_MEMORY_TYPE PoolType, bool On);
  // The next Count calls of GetVariable or SetVariable (Service::GetVariable or
  // Service::SetVariable) return Status without touching the store; kAlways for every
  // call, 0 cancels.
  void InjectVariableStatus(Service Which, EFI_STATUS Status, uint64_t Count);
  uint64_t CallCount(Service S) const;
  void ResetCallCounts();
  // Pool blocks currently allocated.
  size_t LivePoolBlocks() const;

  // --- Hooks -----------------------------------------------------------------------------
  // Called for each failure (see the top of this file). Replacing the hook stops the
  // default stderr print; Failures() still records every message.
  void SetFailureHook(std::function<void(const std::string &)> Hook);
  const std::vector<std::string> &Failures() const;
  void ClearFailures();
  // Called once per counted service call, after it returns, with a line such as
  // "AllocatePool(0x4, 0x20) = EFI_SUCCESS". Null switches tracing off.
  void SetTraceHook(std::function<void(const std::string &)> Hook);
  // Called when an image is loaded (with its file's bytes), before it starts and before it
  // is unloaded.
  void SetImageHook(ImageHook Hook);
  // Called after each pool allocation with the block, its size and type.
  void SetPoolHook(std::function<void(VOID *Block, size_t Size, EFI_MEMORY_TYPE Type)> Hook);
  // Called with the report of each memory error found in the pool (an overrun, a double
  // free, a free of what was never allocated) besides the failure; without a hook only the
  // failure is recorded.
  void SetMemoryErrorHook(std::function<void(const std::string &Report)> Hook);
  // Checks the guard bytes of every live pool block; the count of damaged ones, each
  // reported to the memory-error hook ("at exit" is When's usual value).
  size_t CheckPoolGuards(const std::string &When);

  struct State;
  State &Internal() { return *Impl; }

 private:
  std::unique_ptr<State> Impl;
};

// Whether SaveVariables(Path) can replace the file: an empty string or the reason it
// cannot. A runner checks this before any image runs.
std::string CheckVariableStoreWritable(const std::string &Path);

// "EFI_SUCCESS", "EFI_NOT_FOUND", ... or "status 0x..." for a value without a name.
std::string StatusName(EFI_STATUS Status);
// "EfiResetCold", ... for ResetSystem's reset types.
const char *ResetTypeName(uint32_t Type);
// Registry format, upper case: "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407A".
std::string FormatGuid(const EFI_GUID &Guid);
// Parses registry format (either case); nullopt if malformed.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);
bool operator==(const EFI_GUID &Left, const EFI_GUID &Right);

}  // namespace hostfw
