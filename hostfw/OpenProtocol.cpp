// OpenProtocol, CloseProtocol, OpenProtocolInformation and ProtocolsPerHandle: the open
// records of each interface. A driver (BY_DRIVER) or an exclusive user (EXCLUSIVE) owns
// an interface; an exclusive open first disconnects the drivers that hold it.
#include <algorithm>

#include "hostfw/Core.h"
#include "platform/BootServiceTypes.h"

namespace hostfw {
namespace {

constexpr uint32_t kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr uint32_t kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr uint32_t kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr uint32_t kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr uint32_t kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Whether the attributes are one of the allowed values, and the handles they need are
// valid.
bool AttributesValid(EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller, uint32_t Attributes) {
  switch (Attributes) {
    case kByHandle:
    case kGet:
    case kTest: return true;
    case kChild: return IsHandle(Agent) && IsHandle(Controller) && Controller != Handle;
    case kDriver:
    case kDriver | kExclusive: return IsHandle(Agent) && IsHandle(Controller);
    case kExclusive: return IsHandle(Agent);
    default: return false;
  }
}

EFI_STATUS EFIAPI OpenProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                                      EFI_HANDLE Controller, UINT32 Attributes) {
  ServiceCall Call(Service::OpenProtocol, {U(Handle), U(Agent), U(Controller), Attributes});
  if (Protocol == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  return Call.Return(OpenInterface(Handle, CopyGuid(Protocol), Interface, Agent, Controller, Attributes));
}

EFI_STATUS EFIAPI CloseProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  ServiceCall Call(Service::CloseProtocol, {U(Handle), U(Agent), U(Controller)});
  if (Protocol == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  return Call.Return(CloseInterface(Handle, CopyGuid(Protocol), Agent, Controller));
}

EFI_STATUS EFIAPI OpenProtocolInformationService(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                 EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  ServiceCall Call(Service::OpenProtocolInformation, {U(Handle)});
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  ProtocolEntry *Entry = FindProtocolEntry(FindHandleRecord(Handle), CopyGuid(Protocol));
  if (Entry == nullptr) return Call.Return(EFI_NOT_FOUND);
  VOID *Block = nullptr;
  size_t Count = Entry->Opens.size();
  if (PoolAllocate(EfiBootServicesData, Count * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Block) != EFI_SUCCESS) {
    return Call.Return(EFI_OUT_OF_RESOURCES);
  }
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Block);
  for (size_t Index = 0; Index < Count; Index++) {
    const OpenRecord &Open = Entry->Opens[Index];
    Out[Index] = {Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Out;
  *EntryCount = Count;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI ProtocolsPerHandleService(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  ServiceCall Call(Service::ProtocolsPerHandle, {U(Handle)});
  HandleRecord *Record = FindHandleRecord(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  VOID *Block = nullptr;
  if (PoolAllocate(EfiBootServicesData, Record->Protocols.size() * sizeof(EFI_GUID *), &Block) != EFI_SUCCESS) {
    return Call.Return(EFI_OUT_OF_RESOURCES);
  }
  auto *Out = static_cast<EFI_GUID **>(Block);
  size_t Index = 0;
  for (ProtocolEntry &Entry : Record->Protocols) Out[Index++] = &Entry.Guid;
  *ProtocolBuffer = Out;
  *ProtocolBufferCount = Index;
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

EFI_STATUS OpenInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface, EFI_HANDLE Agent,
                         EFI_HANDLE Controller, uint32_t Attributes) {
  if (Interface == nullptr && Attributes != kTest) return EFI_INVALID_PARAMETER;
  if (!IsHandle(Handle) || !AttributesValid(Handle, Agent, Controller, Attributes)) return EFI_INVALID_PARAMETER;
  ProtocolEntry *Entry = FindProtocolEntry(FindHandleRecord(Handle), Protocol);
  if (Entry == nullptr) {
    if (Attributes != kTest) *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & (kDriver | kExclusive)) != 0) {
    bool Exclusive = (Attributes & kExclusive) != 0;
    std::vector<EFI_HANDLE> ToDisconnect;
    for (const OpenRecord &Open : Entry->Opens) {
      bool SameAgent = Open.Agent == Agent;
      // A driver asking again for what it already holds is told so; anyone else is
      // refused an exclusive interface, or a driver's one unless it asks exclusively.
      if ((Open.Attributes & kExclusive) != 0) {
        if (SameAgent && Open.Attributes == (kDriver | kExclusive) && Attributes == (kDriver | kExclusive)) {
          *Interface = Entry->Interface;
          return EFI_ALREADY_STARTED;
        }
        return EFI_ACCESS_DENIED;
      }
      if ((Open.Attributes & kDriver) == 0) continue;
      if (!Exclusive) {
        if (!SameAgent) return EFI_ACCESS_DENIED;
        *Interface = Entry->Interface;
        return EFI_ALREADY_STARTED;
      }
      if (std::find(ToDisconnect.begin(), ToDisconnect.end(), Open.Agent) == ToDisconnect.end()) {
        ToDisconnect.push_back(Open.Agent);
      }
    }
    for (EFI_HANDLE Driver : ToDisconnect) Disconnect(Handle, Driver, nullptr);
    Entry = FindProtocolEntry(FindHandleRecord(Handle), Protocol);
    if (Entry == nullptr) return EFI_UNSUPPORTED;
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & kDriver) != 0) return EFI_ACCESS_DENIED;
    }
  }
  if (Attributes != kTest) *Interface = Entry->Interface;
  // A test leaves no record: it does not use the interface.
  if (Attributes == kTest) return EFI_SUCCESS;
  for (OpenRecord &Open : Entry->Opens) {
    if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Entry->Opens.push_back({Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS CloseInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  if (!IsHandle(Handle) || !IsHandle(Agent) || (Controller != nullptr && !IsHandle(Controller))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = FindProtocolEntry(FindHandleRecord(Handle), Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  auto Matches = [&](const OpenRecord &Open) { return Open.Agent == Agent && Open.Controller == Controller; };
  auto End = std::remove_if(Entry->Opens.begin(), Entry->Opens.end(), Matches);
  if (End == Entry->Opens.end()) return EFI_NOT_FOUND;
  Entry->Opens.erase(End, Entry->Opens.end());
  return EFI_SUCCESS;
}

void CloseEveryOpenBy(EFI_HANDLE Agent) {
  for (auto &[Handle, Record] : Core().Handles) {
    for (ProtocolEntry &Entry : Record->Protocols) {
      std::erase_if(Entry.Opens, [&](const OpenRecord &Open) { return Open.Agent == Agent; });
    }
  }
}

void InitOpenProtocolServices(EFI_BOOT_SERVICES &Boot) {
  Boot.OpenProtocol = reinterpret_cast<VOID *>(OpenProtocolService);
  Boot.CloseProtocol = reinterpret_cast<VOID *>(CloseProtocolService);
  Boot.OpenProtocolInformation = reinterpret_cast<VOID *>(OpenProtocolInformationService);
  Boot.ProtocolsPerHandle = reinterpret_cast<VOID *>(ProtocolsPerHandleService);
}

}  // namespace hostfw
