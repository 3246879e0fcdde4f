// The protocol database: handles in creation order, each with its interfaces in
// installation order, and RegisterProtocolNotify registrations. The open records of an
// interface (OpenProtocol.cpp) decide whether it may be uninstalled or replaced.
#include <algorithm>

#include "hostfw/Core.h"
#include "platform/BootServiceTypes.h"

namespace hostfw {
namespace {

// Keeps the handles and their protocol interfaces: installs, replaces, removes and finds them, and
// queues new ones for registrations. The EFIAPI services check their arguments and lean on
// InstallInterface, UninstallInterface and the Find helpers, which the Firmware methods call
// directly. They share the handle map, the serial counter and the registrations in Core(). An
// install queues the interface before it signals events. A removal disconnects the drivers first,
// then looks the entry up again, because record and entry pointers may not outlive a disconnect.
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;

HandleRecord *FindHandle(EFI_HANDLE Handle) { return FindHandleRecord(Handle); }
ProtocolEntry *FindEntry(HandleRecord *Record, const EFI_GUID &Protocol) { return FindProtocolEntry(Record, Protocol); }

// Agents that have the interface open BY_DRIVER, each once.
std::vector<EFI_HANDLE> DriversOf(const ProtocolEntry &Entry) {
  std::vector<EFI_HANDLE> Agents;
  for (const OpenRecord &Open : Entry.Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end()) {
      Agents.push_back(Open.Agent);
    }
  }
  return Agents;
}

// Disconnects the drivers of the interface; whether any was there. On a refusal the
// caller connects them again.
bool DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  ProtocolEntry *Entry = FindEntry(FindHandle(Handle), Protocol);
  if (Entry == nullptr) return false;
  // The agents are copied out before the first Disconnect, since disconnecting can change the very
  // Opens list they come from. The result says that drivers were there, not that they let go:
  // callers find that out with StillInUse.
  std::vector<EFI_HANDLE> Agents = DriversOf(*Entry);
  for (EFI_HANDLE Agent : Agents) Disconnect(Handle, Agent, nullptr);
  return !Agents.empty();
}

// Whether opens remain that forbid taking the interface away: a driver's, a child's or
// an exclusive one. The others (by handle, get, test) just end with the interface.
bool StillInUse(const ProtocolEntry &Entry) {
  for (const OpenRecord &Open : Entry.Opens) {
    if ((Open.Attributes &
         (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0)
      return true;
  }
  return false;
}

// Whether another handle already carries exactly this device path.
bool DevicePathTaken(VOID *Path) {
  size_t Size = DevicePathSize(Path);
  // A size of 0 leaves nothing to compare, so such a path never counts as taken.
  if (Size == 0) return false;
  for (HandleRecord *Record : OrderedHandles()) {
    ProtocolEntry *Entry = FindEntry(Record, kDevicePathGuid);
    if (Entry != nullptr && Entry->Interface != nullptr && DevicePathSize(Entry->Interface) == Size &&
        std::memcmp(Entry->Interface, Path, Size) == 0) {
      return true;
    }
  }
  return false;
}

// Tells the registrations for Protocol about a new interface and signals their events.
void NotifyInstalled(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  // Events are collected here and signalled after the loop, so each matching registration has its
  // Pending entry before the first event goes off, and whatever a signal sets running cannot
  // disturb the walk over Registrations.
  std::vector<EFI_EVENT> ToSignal;
  for (auto &Registration : Core().Registrations) {
    if (Registration->Protocol == Protocol) {
      Registration->Pending.emplace_back(Handle, Interface);
      ToSignal.push_back(Registration->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) Signal(Event);
}

NotifyRegistration *FindRegistration(VOID *Key) {
  for (auto &Registration : Core().Registrations) {
    // The key is the address of the registration itself. It is compared and not dereferenced, so a
    // made-up key is simply not found.
    if (Registration.get() == Key) return Registration.get();
  }
  return nullptr;
}

// The handles that a LocateHandle search finds, or an error status.
EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                  std::vector<EFI_HANDLE> &Found) {
  switch (SearchType) {
    case AllHandles:
      for (HandleRecord *Record : OrderedHandles()) Found.push_back(Record);
      break;
    case ByRegisterNotify: {
      NotifyRegistration *Registration = FindRegistration(SearchKey);
      if (Registration == nullptr) return EFI_INVALID_PARAMETER;
      // One new handle per call, as the registration saw them arrive.
      while (!Registration->Pending.empty()) {
        auto [Handle, Interface] = Registration->Pending.front();
        Registration->Pending.pop_front();
        // A queued handle may have lost the protocol since it was queued. Such entries are dropped
        // until one still has it: with A and B pending and A's interface uninstalled, this call
        // finds B and leaves the queue empty.
        if (FindInterface(Handle, Registration->Protocol) != nullptr) {
          Found.push_back(Handle);
          break;
        }
      }
      break;
    }
    case ByProtocol:
      if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
      for (HandleRecord *Record : OrderedHandles()) {
        if (FindEntry(Record, *Protocol) != nullptr) Found.push_back(Record);
      }
      break;
    default: return EFI_INVALID_PARAMETER;
  }
  // Finding nothing is an error status, so a caller that gets EFI_SUCCESS has at least one handle
  // in Found.
  return Found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallProtocolInterfaceService(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                  EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  ServiceCall Call(Service::InstallProtocolInterface, {U(Handle ? *Handle : nullptr), U(Interface)});
  if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) return Call.Return(EFI_INVALID_PARAMETER);
  return Call.Return(InstallInterface(Handle, *Protocol, Interface));
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                    VOID *NewInterface) {
  ServiceCall Call(Service::ReinstallProtocolInterface, {U(Handle), U(OldInterface), U(NewInterface)});
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || Protocol == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // The GUID is copied because the steps below still need it after drivers have been disconnected,
  // when the caller's memory may have changed.
  EFI_GUID Guid = *Protocol;
  ProtocolEntry *Entry = FindEntry(Record, Guid);
  if (Entry == nullptr || Entry->Interface != OldInterface) return Call.Return(EFI_NOT_FOUND);
  // The drivers that use the old interface let go of it, and come back through the
  // connect below to the new one.
  bool Disconnected = DisconnectDrivers(Handle, Guid);
  // Disconnecting can remove the entry or even the handle, so the earlier pointers are not used
  // again. FindEntry accepts a null record, which makes a vanished handle end as EFI_NOT_FOUND
  // too.
  Entry = FindEntry(FindHandle(Handle), Guid);
  if (Entry == nullptr) return Call.Return(EFI_NOT_FOUND);
  if (StillInUse(*Entry)) {
    if (Disconnected) Connect(Handle, nullptr, nullptr, true);
    return Call.Return(EFI_ACCESS_DENIED);
  }
  // What is left after StillInUse are opens by handle, get or test. They referred to the old
  // interface and end with it.
  Entry->Opens.clear();
  // The entry is changed in place, so the protocol keeps its position in the handle's installation
  // order.
  Entry->Interface = NewInterface;
  NotifyInstalled(Handle, Guid, NewInterface);
  // This runs whether or not a driver was disconnected, so drivers that had not used the old
  // interface get a chance at the new one.
  Connect(Handle, nullptr, nullptr, true);
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  ServiceCall Call(Service::UninstallProtocolInterface, {U(Handle), U(Interface)});
  if (Protocol == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  return Call.Return(UninstallInterface(Handle, *Protocol, Interface));
}

EFI_STATUS EFIAPI HandleProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  ServiceCall Call(Service::HandleProtocol, {U(Handle)});
  if (Protocol == nullptr || Interface == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *Interface = nullptr;
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // The entry is looked up here rather than through FindInterface, whose null could not tell an
  // unknown handle (EFI_INVALID_PARAMETER) from a missing protocol (EFI_UNSUPPORTED).
  ProtocolEntry *Entry = FindEntry(Record, *Protocol);
  if (Entry == nullptr) return Call.Return(EFI_UNSUPPORTED);
  *Interface = Entry->Interface;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI RegisterProtocolNotifyService(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  ServiceCall Call(Service::RegisterProtocolNotify, {U(Event)});
  Firmware::State &S = Core();
  if (Protocol == nullptr || Registration == nullptr || S.Events.count(Event) == 0) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  // Each registration is allocated on its own, so its address stays the same while the list of
  // registrations grows. That address is the key given to the caller. Its queue starts empty:
  // interfaces installed earlier are not reported through it.
  auto Record = std::make_unique<NotifyRegistration>();
  Record->Protocol = *Protocol;
  Record->Event = Event;
  *Registration = Record.get();
  S.Registrations.push_back(std::move(Record));
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateHandleService(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                      UINTN *BufferSize, EFI_HANDLE *Buffer) {
  ServiceCall Call(Service::LocateHandle, {SearchType, U(SearchKey)});
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return Call.Return(EFI_INVALID_PARAMETER);
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, Found);
  if (Status != EFI_SUCCESS) return Call.Return(Status);
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // The comparison has to come before BufferSize is overwritten with the needed size. With three
  // handles of 8 bytes and a 16-byte buffer, Fits is false, the caller reads back 24 and nothing
  // is copied.
  bool Fits = *BufferSize >= Needed;
  *BufferSize = Needed;
  if (!Fits) return Call.Return(EFI_BUFFER_TOO_SMALL);
  std::copy(Found.begin(), Found.end(), Buffer);
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateHandleBufferService(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                            UINTN *NoHandles, EFI_HANDLE **Buffer) {
  ServiceCall Call(Service::LocateHandleBuffer, {SearchType, U(SearchKey)});
  if (NoHandles == nullptr || Buffer == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, Found);
  if (Status != EFI_SUCCESS) return Call.Return(Status);
  VOID *Block = nullptr;
  // The array comes from the pool and passes to the caller, who has to free it. The two outputs
  // are set only once it is filled, so on a failure they stay 0 and null.
  Status = PoolAllocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Block);
  if (Status != EFI_SUCCESS) return Call.Return(EFI_OUT_OF_RESOURCES);
  std::copy(Found.begin(), Found.end(), static_cast<EFI_HANDLE *>(Block));
  *NoHandles = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI LocateProtocolService(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  ServiceCall Call(Service::LocateProtocol, {U(Registration)});
  if (Protocol == nullptr || Interface == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *Interface = nullptr;
  if (Registration != nullptr) {
    NotifyRegistration *Record = FindRegistration(Registration);
    if (Record == nullptr) return Call.Return(EFI_NOT_FOUND);
    while (!Record->Pending.empty()) {
      auto [Handle, Pending] = Record->Pending.front();
      Record->Pending.pop_front();
      // The interface is looked up again instead of handing out the queued pointer, so one that
      // was replaced meanwhile comes back as it is now, and one that is gone is skipped.
      if (VOID *Current = FindInterface(Handle, *Protocol); Current != nullptr) {
        *Interface = Current;
        return Call.Return(EFI_SUCCESS);
      }
    }
    return Call.Return(EFI_NOT_FOUND);
  }
  for (HandleRecord *Record : OrderedHandles()) {
    // Handles come in creation order, so without a registration the oldest handle with the
    // protocol wins.
    if (ProtocolEntry *Entry = FindEntry(Record, *Protocol); Entry != nullptr) {
      *Interface = Entry->Interface;
      return Call.Return(EFI_SUCCESS);
    }
  }
  return Call.Return(EFI_NOT_FOUND);
}

// GUID/interface pairs up to the null GUID.
using PairList = std::vector<std::pair<EFI_GUID *, VOID *>>;

// The services use the Microsoft calling convention, hence the ms variants of the va_list. The
// list ends with a null GUID that has no interface after it, so the interface is read only once
// the GUID has proved non-null.
PairList CollectPairs(__builtin_ms_va_list &Args) {
  PairList Pairs;
  for (EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *); Guid != nullptr;
       Guid = __builtin_va_arg(Args, EFI_GUID *)) {
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, VOID *));
  }
  return Pairs;
}

EFI_STATUS EFIAPI InstallMultipleService(EFI_HANDLE *Handle, ...) {
  ServiceCall Call(Service::InstallMultipleProtocolInterfaces, {U(Handle ? *Handle : nullptr)});
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  PairList Pairs = CollectPairs(Args);
  __builtin_ms_va_end(Args);
  if (Handle == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // A device path already on another handle would make two handles one device.
  for (auto &[Guid, Interface] : Pairs) {
    // All pairs are checked before the first install, so this refusal has nothing to undo.
    if (*Guid == kDevicePathGuid && DevicePathTaken(Interface)) return Call.Return(EFI_ALREADY_STARTED);
  }
  EFI_HANDLE Original = *Handle;
  // All or nothing: a refusal removes what this call installed (and a handle it made).
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    EFI_STATUS Status = InstallInterface(Handle, *Pairs[Index].first, Pairs[Index].second);
    if (Status != EFI_SUCCESS) {
      // Undo runs backwards from the pair before the refused one: with Index 2 it removes pair 1,
      // then pair 0, and with Index 0 nothing. If this call made the handle, removing its last
      // protocol drops the handle as well, which is why the caller's variable is then reset to
      // Original.
      for (size_t Undo = Index; Undo-- > 0;) UninstallInterface(*Handle, *Pairs[Undo].first, Pairs[Undo].second);
      *Handle = Original;
      return Call.Return(Status);
    }
  }
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI UninstallMultipleService(EFI_HANDLE Handle, ...) {
  ServiceCall Call(Service::UninstallMultipleProtocolInterfaces, {U(Handle)});
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  PairList Pairs = CollectPairs(Args);
  __builtin_ms_va_end(Args);
  if (FindHandle(Handle) == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // The handle stays until the end even when emptied, so that a refusal can put back
  // what this call took, on the same handle and in the same order.
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    // KeepHandle stops UninstallInterface from dropping the handle when its last protocol goes.
    // Without it the reinstall below would meet a handle that no longer exists.
    if (UninstallInterface(Handle, *Pairs[Index].first, Pairs[Index].second, /*KeepHandle=*/true) != EFI_SUCCESS) {
      for (size_t Undo = 0; Undo < Index; Undo++) {
        EFI_HANDLE Same = Handle;
        // Putting a protocol back is an ordinary install: the entry goes to the end of the
        // handle's list with no open records, and registrations for it are notified again. Same is
        // a copy because InstallInterface writes through its handle argument.
        InstallInterface(&Same, *Pairs[Undo].first, Pairs[Undo].second);
      }
      return Call.Return(EFI_INVALID_PARAMETER);
    }
  }
  // The drop that KeepHandle held back happens here, and does nothing if other protocols remain.
  DropIfEmpty(Handle);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

// A handle is the address of its HandleRecord, but it is looked up as a map key before use, so a
// stale or foreign value gives null instead of being dereferenced.
HandleRecord *FindHandleRecord(EFI_HANDLE Handle) {
  auto &Handles = Core().Handles;
  auto It = Handles.find(Handle);
  return It == Handles.end() ? nullptr : It->second.get();
}

// A null record gives null, which lets callers chain this onto FindHandle without a check between.
// The first match is the only one, since InstallInterface refuses a second entry with the same
// GUID.
ProtocolEntry *FindProtocolEntry(HandleRecord *Record, const EFI_GUID &Protocol) {
  if (Record == nullptr) return nullptr;
  for (ProtocolEntry &Entry : Record->Protocols) {
    if (Entry.Guid == Protocol) return &Entry;
  }
  return nullptr;
}

// The map is keyed by address; the serial keeps creation order.
std::vector<HandleRecord *> OrderedHandles() {
  // The list is a snapshot of borrowed pointers: the map still owns the records, so a handle
  // dropped later leaves a dangling pointer in it.
  std::vector<HandleRecord *> List;
  for (auto &[Handle, Record] : Core().Handles) List.push_back(Record.get());
  std::sort(List.begin(), List.end(), [](HandleRecord *L, HandleRecord *R) { return L->Serial < R->Serial; });
  return List;
}

bool IsHandle(EFI_HANDLE Handle) { return FindHandle(Handle) != nullptr; }

// Null can mean an unknown handle, a missing protocol or an interface that was installed as null.
VOID *FindInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  HandleRecord *Record = FindHandle(Handle);
  ProtocolEntry *Entry = Record == nullptr ? nullptr : FindEntry(Record, Protocol);
  return Entry == nullptr ? nullptr : Entry->Interface;
}

VOID *FirstInterface(const EFI_GUID &Protocol) {
  for (HandleRecord *Record : OrderedHandles()) {
    if (ProtocolEntry *Entry = FindEntry(Record, Protocol); Entry != nullptr) return Entry->Interface;
  }
  return nullptr;
}

// A null *Handle asks for a new handle; otherwise the handle must exist and not carry the protocol
// yet. On failure neither the database nor *Handle changes.
EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface) {
  Firmware::State &S = Core();
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *Record = nullptr;
  if (*Handle == nullptr) {
    auto Fresh = std::make_unique<HandleRecord>();
    Fresh->Serial = S.NextSerial++;
    Record = Fresh.get();
    // Moving the unique_ptr into the map does not move the record, so Record stays valid and
    // serves as both key and handle.
    S.Handles[Record] = std::move(Fresh);
  } else {
    Record = FindHandle(*Handle);
    if (Record == nullptr) return EFI_INVALID_PARAMETER;
    if (FindEntry(Record, Protocol) != nullptr) return EFI_INVALID_PARAMETER;
  }
  Record->Protocols.push_back({Protocol, Interface, {}});
  *Handle = Record;
  // The entry and the caller's handle are in place before any event is signalled, so code run by a
  // signal already finds the interface.
  NotifyInstalled(Record, Protocol, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface, bool KeepHandle) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *Entry = FindEntry(Record, Protocol);
  // The pointer must match the installed one, so a caller cannot remove an interface that has been
  // replaced since.
  if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
  bool Disconnected = DisconnectDrivers(Handle, Protocol);
  // Disconnecting may have removed the entry or the handle, so both are looked up afresh.
  Record = FindHandle(Handle);
  Entry = FindEntry(Record, Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  if (StillInUse(*Entry)) {
    // The refusal leaves the interface installed, so drivers are connected again to make up for
    // the disconnect above.
    if (Disconnected) Connect(Handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  // The entry is picked by address, and its remaining open records are destroyed with it.
  Record->Protocols.remove_if([&](const ProtocolEntry &E) { return &E == Entry; });
  if (!KeepHandle) DropIfEmpty(Handle);
  return EFI_SUCCESS;
}

// A handle lives as long as it carries a protocol. Open records that name it as agent or
// controller go with it: nobody could close them (CloseProtocol refuses a handle that is
// gone), and a driver would be handed the dead handle as a child to stop.
void DropIfEmpty(EFI_HANDLE Handle) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || !Record->Protocols.empty()) return;
  // This destroys the record. From here on Handle is only compared as a value, never followed.
  Core().Handles.erase(Handle);
  for (auto &[Other, Each] : Core().Handles) {
    for (ProtocolEntry &Entry : Each->Protocols) {
      std::erase_if(Entry.Opens,
                    [&](const OpenRecord &Open) { return Open.Agent == Handle || Open.Controller == Handle; });
    }
  }
}

// Filling in these pointers changes bytes of the boot services table, so its CRC has to be
// computed after this, not before.
void InitProtocolServices(EFI_BOOT_SERVICES &Boot) {
  Boot.InstallProtocolInterface = InstallProtocolInterfaceService;
  Boot.ReinstallProtocolInterface = ReinstallProtocolInterfaceService;
  Boot.UninstallProtocolInterface = UninstallProtocolInterfaceService;
  Boot.HandleProtocol = HandleProtocolService;
  Boot.RegisterProtocolNotify = RegisterProtocolNotifyService;
  Boot.LocateHandle = LocateHandleService;
  Boot.LocateHandleBuffer = LocateHandleBufferService;
  Boot.LocateProtocol = LocateProtocolService;
  Boot.InstallMultipleProtocolInterfaces = InstallMultipleService;
  Boot.UninstallMultipleProtocolInterfaces = UninstallMultipleService;
}

// The Firmware methods serve the host side and reach the database without a ServiceCall.
VOID *Firmware::LocateProtocol(const EFI_GUID &Protocol) { return FirstInterface(Protocol); }
VOID *Firmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) { return FindInterface(Handle, Protocol); }

// A null Protocol selects all handles. Unlike Search, finding none is no error and gives an empty
// list.
std::vector<EFI_HANDLE> Firmware::LocateHandles(const EFI_GUID *Protocol) {
  std::vector<EFI_HANDLE> Found;
  for (HandleRecord *Record : OrderedHandles()) {
    if (Protocol == nullptr || FindEntry(Record, *Protocol) != nullptr) Found.push_back(Record);
  }
  return Found;
}

EFI_STATUS Firmware::InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface) {
  return InstallInterface(Handle, Protocol, Interface);
}

EFI_STATUS Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  return UninstallInterface(Handle, Protocol, Interface);
}

}  // namespace hostfw
