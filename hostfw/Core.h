// The inner state of the emulated firmware core, shared by the files of hostfw. Each
// service file implements its EFIAPI entry points over this state; the public
// Firmware methods are thin wrappers.
#pragma once

#include <array>
#include <chrono>
#include <cstring>
#include <csetjmp>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "hostfw/PciDevice.h"
#include "hostfw/PeImage.h"
#include "hostfw/PoolGuard.h"
#include "hostfw/VariableFile.h"
#include "platform/EbcProtocol.h"
#include "platform/FirmwareVolume2.h"
#include "platform/LoadedImage.h"
#include "platform/VariableWriteLock.h"

namespace hostfw {

// One OpenProtocol record: who opened the interface, for which controller, how, and
// how many times with exactly these three.
struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  uint32_t Attributes;
  uint32_t OpenCount;
};

struct ProtocolEntry {
  EFI_GUID Guid;
  VOID *Interface;
  std::vector<OpenRecord> Opens;  // in opening order
};

// A handle is the address of its record; records live until the handle loses its last
// protocol. Entries are in a list so that ProtocolsPerHandle can hand out their GUIDs.
struct HandleRecord {
  uint64_t Serial;
  std::list<ProtocolEntry> Protocols;
};

// One RegisterProtocolNotify registration: the registration key is its address.
struct NotifyRegistration {
  EFI_GUID Protocol;
  EFI_EVENT Event;
  // Interfaces installed since registration that LocateProtocol/LocateHandle with this
  // key have not handed out yet.
  std::deque<std::pair<EFI_HANDLE, VOID *>> Pending;
};

struct EventRecord {
  uint64_t Serial;
  uint32_t Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  VOID *NotifyContext;
  bool Signaled = false;
  bool Queued = false;  // its notification waits in NotifyQueue
  bool TimerArmed = false;
  uint64_t TriggerTime = 0;
  uint64_t Period = 0;
  bool Periodic = false;
  bool InGroup = false;
  EFI_GUID Group{};
};

// Pages handed out by AllocatePages: one mapping each, freed in whole or in part.
struct PageRun {
  uint64_t Pages;
  EFI_MEMORY_TYPE Type;
  PoolSite Allocated;
  bool Guarded = false;  // an inaccessible page follows the run (Pages.cpp)
};

// Pages freed and not handed out again: a second free is a double free.
struct FreedPageRun {
  PageRun Run;
  PoolSite Freed;
};

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
  bool Code;
  PoolSite Allocated;
};

// A block freed and not handed out again: a second free is a double free.
struct FreedPoolBlock {
  PoolBlock Block;
  PoolSite Freed;
};

// The executable arena from which code pool is carved: first fit over a free list.
struct CodeArena {
  uint8_t *Base = nullptr;
  size_t Size = 0;
  std::map<size_t, size_t> Free;  // offset -> length
};

struct VariableLockInstance {
  VARIABLE_WRITE_LOCK_PROTOCOL Protocol;  // first, so This is the instance
};

struct LoadedImageRecord {
  EFI_LOADED_IMAGE_PROTOCOL Protocol;  // first, so the interface is the record
  ImageInfo Info;
  size_t MappedSize = 0;
  std::u16string LoadOptions;
  bool Ebc = false;
  bool Host = false;
  // Loaded by the LoadImage service: the file path and whole device path it came from.
  std::vector<uint8_t> FilePath;
  std::vector<uint8_t> DevicePath;
  // What the image gave Exit, for its StartImage caller.
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

struct FvRawFile {
  EFI_GUID Name;
  std::vector<std::vector<uint8_t>> Sections;
};

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey &Other) const;
};

struct InjectedStatus {
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Remaining = 0;
};

struct Firmware::State {
  Firmware *Owner = nullptr;
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL StdErr{};         // ConOut's members but OutputString
  alignas(8) std::array<uint8_t, 32> ConOutMode{};  // a SIMPLE_TEXT_OUTPUT_MODE
  std::vector<EFI_CONFIGURATION_TABLE> ConfigTables;

  // Pool.
  std::map<uintptr_t, PoolBlock> LivePool;
  std::map<uintptr_t, FreedPoolBlock> FreedPool;
  MemoryErrorHook MemoryError;
  std::function<void(VOID *, size_t, EFI_MEMORY_TYPE)> PoolHook;
  CodeArena Arena;
  uint64_t FailAllocationCountdown = 0;
  uint64_t MemoryMapKey = 0;  // changes whenever the memory map does
  std::set<uint32_t> FailingPoolTypes;
  std::map<uint64_t, PageRun> PageRuns;  // by address
  std::map<uint64_t, FreedPageRun> FreedPages;

  // Priority levels and events.
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t NextSerial = 1;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> Events;
  std::list<EventRecord *> NotifyQueue;  // signal order
  uint64_t Clock = 0;
  uint64_t MonotonicCount = 0;
  // The real-time tick: ticks not yet turned into clock movement, and how far one moves.
  bool RealTimeTick = false;
  volatile uint64_t PendingTicks = 0;
  uint64_t TickStep = 0;
  bool InTick = false;
  std::chrono::steady_clock::time_point LastTick;

  // Watchdog: armed while Watchdog is non-null; its timer event resets the platform.
  EFI_EVENT Watchdog = nullptr;
  uint64_t WatchdogCode = 0;
  // Boot services end once ExitBootServices succeeds; before-exit groups run once.
  bool BootServicesEnded = false;
  bool BeforeExitSignalled = false;

  // Runtime time services: the emulated clock is the host's plus an offset that SetTime
  // moves; the time zone and daylight flags are kept as set.
  int64_t TimeOffsetSeconds = 0;
  int16_t TimeZone = 0x07FF;
  uint8_t Daylight = 0;
  bool WakeupEnabled = false;
  std::array<uint8_t, 16> WakeupTime{};  // an EFI_TIME
  uint32_t HighMonotonic = 0;
  std::function<void(uint32_t, EFI_STATUS, const std::u16string &)> ResetHook;

  // Protocol database.
  std::map<EFI_HANDLE, std::unique_ptr<HandleRecord>> Handles;
  std::list<std::unique_ptr<NotifyRegistration>> Registrations;

  // Firmware volume and HOBs.
  std::vector<FvRawFile> FvFiles;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{};
  EFI_HANDLE VolumeHandle = nullptr;
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> GuidHobs;
  std::vector<uint64_t> HobStorage;  // 8-byte aligned
  bool AnyImageStarted = false;

  // Images.
  std::map<EFI_HANDLE, std::unique_ptr<LoadedImageRecord>> Images;
  std::string LastError;
  struct ExitFrame {
    EFI_HANDLE Image;
    std::jmp_buf Jump;
    EFI_STATUS Status;
  };
  std::vector<ExitFrame *> ExitFrames;

  // Variables.
  std::vector<Variable> Store;  // creation order
  // The lines of each store file loaded, by path, for its write-back.
  std::map<std::string, std::vector<VariableFileLine>> StoreFileLines;
  std::set<VariableKey> Locked;
  std::vector<LockRequest> Requests;
  std::list<std::unique_ptr<VariableLockInstance>> LockInstances;
  InjectedStatus GetInjection;
  InjectedStatus SetInjection;

  // Console.
  std::string Console;
  bool ConsoleEcho = false;
  bool ConOutLineOpen = false;  // ConOut's last text did not end a line

  // Hooks and counters.
  std::function<void(const std::string &)> FailureHook;
  std::vector<std::string> FailureLog;
  std::function<void(const std::string &)> TraceHook;
  std::function<void(Service, EFI_TPL)> CallHook;
  ImageHook ImageEvents;
  std::array<uint64_t, static_cast<size_t>(Service::Count)> Counters{};

  // Emulated PCI functions, in the order added, and the bus addresses handed to BARs.
  std::vector<std::unique_ptr<PciFunction>> PciFunctions;
  std::function<void(const std::string &)> PciTraceHook;
  uint64_t NextMemoryBar = 0x80000000;
  uint64_t NextIoBar = 0x1000;

  void Fail(const std::string &Message);
};

// The state of the current firmware; aborts when none is alive.
Firmware::State &Core();

// Counts a service call, applies the real-time tick, and traces it when it returns.
class ServiceCall {
 public:
  ServiceCall(Service S, std::initializer_list<uint64_t> Args);
  ~ServiceCall();
  EFI_STATUS Return(EFI_STATUS Status) {
    Result = Status;
    HasResult = true;
    return Status;
  }

 private:
  Service Which;
  std::string Arguments;
  EFI_STATUS Result = 0;
  bool HasResult = false;
};

inline uint64_t U(const volatile void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// Drivers may pass names and GUIDs that lie at any byte address (a database image puts
// its tables anywhere): services copy them into aligned storage before looking at them.
inline EFI_GUID CopyGuid(const EFI_GUID *Guid) {
  EFI_GUID Copy;
  std::memcpy(&Copy, Guid, sizeof(Copy));
  return Copy;
}
inline std::u16string CopyName(const CHAR16 *Name) {
  std::u16string Copy;
  for (const uint8_t *At = reinterpret_cast<const uint8_t *>(Name);; At += 2) {
    char16_t Unit;
    std::memcpy(&Unit, At, 2);
    if (Unit == 0) return Copy;
    Copy += Unit;
  }
}

// Installation of the pieces into the tables, called once by the Firmware constructor.
void InitPool(Firmware::State &S);
void ReleasePool(Firmware::State &S);
void InitEventServices(EFI_BOOT_SERVICES &Boot);
void InitProtocolServices(EFI_BOOT_SERVICES &Boot);
void InitVariableServices(EFI_RUNTIME_SERVICES &Runtime);
void InitConsole(Firmware::State &S);
void InitFirmwareVolume(Firmware::State &S);
void InitImageServices(EFI_BOOT_SERVICES &Boot);
void InitMiscServices(EFI_BOOT_SERVICES &Boot);
void InitMemoryMapService(EFI_BOOT_SERVICES &Boot);
void InitOpenProtocolServices(EFI_BOOT_SERVICES &Boot);
void InitDriverModelServices(EFI_BOOT_SERVICES &Boot);
void InitDevicePathServices(EFI_BOOT_SERVICES &Boot);
void InitPageServices(EFI_BOOT_SERVICES &Boot);
void InitEventGroupServices(EFI_BOOT_SERVICES &Boot);
void InitRuntimeTimeServices(EFI_RUNTIME_SERVICES &Runtime);
void InitVariableInfoService(EFI_RUNTIME_SERVICES &Runtime);
// Recomputes the CRC32 of the system, boot-services and runtime-services table headers;
// called whenever the core changes one of the tables.
void UpdateTableCrcs(Firmware::State &S);
// Points every slot of both tables at its reporting stub; the Init* functions then
// overwrite the slots they implement.
void FillUnimplemented(EFI_BOOT_SERVICES &Boot, EFI_RUNTIME_SERVICES &Runtime);
void FillUnimplemented(EFI_FIRMWARE_VOLUME2_PROTOCOL &Volume);

// Internal operations other files share. Each is the logic behind a service without its
// counting and tracing, so that the core can use it for itself.
// Pool: the statuses of AllocatePool and FreePool; a bad free is also reported.
EFI_STATUS PoolAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
EFI_STATUS PoolFree(VOID *Buffer);
// Whether pool or pages may be of this type (not conventional memory, not an unknown type
// below the OEM range).
bool IsAllocatableType(EFI_MEMORY_TYPE Type);
void ReleasePages(Firmware::State &S);
// The same for a service's caller at Site.
EFI_STATUS PoolAllocateAt(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const PoolSite &Site);
EFI_STATUS PoolFreeAt(VOID *Buffer, const PoolSite &Site);
// Checks the guards of every live block (When: "at exit", "when X is unloaded"); each
// damaged block is reported. The count of damaged blocks.
size_t CheckPoolGuards(Firmware::State &S, const std::string &When);
// Protocols: a null *Handle makes a new handle; registrations for Protocol are told and
// their events signalled. A handle that loses its last protocol is gone.
EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
// Uninstalling disconnects the drivers that have the interface open BY_DRIVER first and
// refuses (EFI_ACCESS_DENIED, the drivers connected again) while a driver, a child or an
// exclusive user still has it open. KeepHandle leaves an emptied handle in place (see
// DropIfEmpty), for undoing a partial uninstall.
EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface, bool KeepHandle = false);
void DropIfEmpty(EFI_HANDLE Handle);
HandleRecord *FindHandleRecord(EFI_HANDLE Handle);
ProtocolEntry *FindProtocolEntry(HandleRecord *Record, const EFI_GUID &Protocol);
// Handles in creation order.
std::vector<HandleRecord *> OrderedHandles();
// OpenProtocol's and CloseProtocol's logic; opens by an agent all closed (UnloadImage).
EFI_STATUS OpenInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface, EFI_HANDLE Agent,
                         EFI_HANDLE Controller, uint32_t Attributes);
EFI_STATUS CloseInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
void CloseEveryOpenBy(EFI_HANDLE Agent);
// ConnectController's and DisconnectController's logic.
EFI_STATUS Connect(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles, VOID *RemainingDevicePath, bool Recursive);
EFI_STATUS Disconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);
// LocateDevicePath's logic: the handle with Protocol whose device path is the longest
// prefix of *Path; *Path moves past it.
EFI_STATUS LocateByDevicePath(const EFI_GUID &Protocol, const uint8_t **Path, EFI_HANDLE *Device);
// The size of a whole device path, end node included; 0 when it is malformed.
size_t DevicePathSize(const void *Path);
// Signals every event of Group (CreateEventEx's groups); the statuses of SignalEvent.
void SignalGroup(const EFI_GUID &Group);
// The memory map changed: a new key, and the memory-map-change group is signalled.
void MemoryMapChanged(Firmware::State &S);
// The CRC32 that CalculateCrc32 computes (the table headers' checksum).
uint32_t Crc32Of(const void *Data, size_t Size);
// ResetSystem's logic: the reset hook, or the end of the process (Firmware.h).
[[noreturn]] void ResetPlatform(uint32_t Type, EFI_STATUS Status, const std::u16string &Data);
// The interface of Protocol on Handle, or in handle order on the first handle; or null.
VOID *FindInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol);
VOID *FirstInterface(const EFI_GUID &Protocol);
bool IsHandle(EFI_HANDLE Handle);
// SignalEvent's logic: queues the notification and runs it when its TPL allows; an
// event of a group signals the whole group.
EFI_STATUS Signal(EFI_EVENT Event);
void SignalOne(EventRecord *Record);
// CreateEvent's and CreateEventEx's logic (Group null: no group).
EFI_STATUS CreateEventRecord(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                             const EFI_GUID *Group, EFI_EVENT *Event);
// RaiseTPL and RestoreTPL; misuse is reported and changes nothing.
EFI_TPL Raise(EFI_TPL NewTpl);
void Restore(EFI_TPL OldTpl);
// Moves the clock to Target, signalling timers as they fall due, in time order.
void AdvanceTo(uint64_t Target);
// Turns pending real-time ticks into clock movement.
void DeliverTicks(Firmware::State &S);
void StopRealTimeTick(Firmware::State &S);
// Lays out the HOB list again from S.GuidHobs and publishes it.
void RebuildHobList(Firmware::State &S);
// Adds, replaces or (Table null) removes a configuration table entry.
void PublishConfigTable(Firmware::State &S, const EFI_GUID &Guid, VOID *Table);
// Where an image came from: its parent, the device handle and file path its loaded
// image names, and the whole device path (empty: none).
struct ImageOrigin {
  EFI_HANDLE Parent = nullptr;
  EFI_HANDLE Device = nullptr;
  std::vector<uint8_t> FilePath;
  std::vector<uint8_t> DevicePath;
};
// Images: loading (EFI_LOAD_ERROR with S.LastError saying why), starting (the entry's
// status or Exit's) and unloading (through the image's Unload when it is resident).
EFI_STATUS LoadImageFromBytes(std::span<const uint8_t> Bytes, const std::string &Name, const ImageOrigin &Origin,
                              EFI_HANDLE *Image);
EFI_STATUS StartLoadedImage(EFI_HANDLE Image);
EFI_STATUS UnloadLoadedImage(EFI_HANDLE Image);
bool IsImageHandle(EFI_HANDLE Image);
void InitLoadImageService(EFI_BOOT_SERVICES &Boot);
// Makes sure the handle of the firmware volume exists.
void EnsureVolumeHandle(Firmware::State &S);

}  // namespace hostfw
