// ConnectController and DisconnectController: the driver model over the open records.
//
// Connect tries the driver bindings in priority order: those on the handles of the
// caller's DriverImageHandle list (and those whose image a listed handle is), in list
// order; those of the images the controller's
// bus-specific driver override names, in its order; then every other binding, highest
// Version first (creation order among equals). Each binding's Supported is asked once;
// Start follows when it says yes. A Start that succeeded may have installed bindings,
// so the list is built again and the new ones get their turn. Recursive connects then
// go on with every child (a handle that opened an interface of the controller
// BY_CHILD_CONTROLLER).
//
// Disconnect finds the drivers that hold an interface of the controller BY_DRIVER,
// disconnects each one's children first, stops them (all of them, or the one child
// asked for) and then the driver itself, unless it keeps other children.
#include <algorithm>

#include "hostfw/Core.h"
#include "platform/BootServiceTypes.h"
#include "platform/BusSpecificDriverOverride.h"
#include "platform/DriverBinding.h"

namespace hostfw {
namespace {

const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT;
const EFI_GUID kBusOverrideGuid = EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID_INIT;

struct Binding {
  EFI_HANDLE Handle;
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
};

void AddOnce(std::vector<Binding> &Order, EFI_HANDLE Handle, EFI_DRIVER_BINDING_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return;
  for (const Binding &Known : Order) {
    if (Known.Handle == Handle) return;
  }
  Order.push_back({Handle, Protocol});
}

std::vector<Binding> AllBindings() {
  std::vector<Binding> All;
  for (HandleRecord *Record : OrderedHandles()) {
    if (ProtocolEntry *Entry = FindProtocolEntry(Record, kDriverBindingGuid); Entry != nullptr) {
      All.push_back({Record, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Entry->Interface)});
    }
  }
  return All;
}

std::vector<Binding> PriorityOrder(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles) {
  std::vector<Binding> Order;
  std::vector<Binding> All = AllBindings();
  if (DriverImageHandles != nullptr) {
    // A listed handle names its own binding and those of the image it is.
    for (EFI_HANDLE *At = DriverImageHandles; *At != nullptr; At++) {
      AddOnce(Order, *At, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(FindInterface(*At, kDriverBindingGuid)));
      for (const Binding &Candidate : All) {
        if (Candidate.Protocol->ImageHandle == *At) AddOnce(Order, Candidate.Handle, Candidate.Protocol);
      }
    }
  }
  if (auto *Override =
          static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(FindInterface(Controller, kBusOverrideGuid));
      Override != nullptr) {
    EFI_HANDLE Image = nullptr;
    // Bounded: an override that never says EFI_NOT_FOUND cannot hang the connect.
    for (size_t Guard = 0; Guard < 1024 && Override->GetDriver(Override, &Image) == EFI_SUCCESS; Guard++) {
      for (const Binding &Candidate : All) {
        if (Candidate.Protocol->ImageHandle == Image) AddOnce(Order, Candidate.Handle, Candidate.Protocol);
      }
    }
  }
  std::stable_sort(All.begin(), All.end(),
                   [](const Binding &L, const Binding &R) { return L.Protocol->Version > R.Protocol->Version; });
  for (const Binding &Candidate : All) AddOnce(Order, Candidate.Handle, Candidate.Protocol);
  return Order;
}

// Handles that Agent (any agent when null) made children of Controller, each once.
std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  HandleRecord *Record = FindHandleRecord(Controller);
  if (Record == nullptr) return Children;
  for (const ProtocolEntry &Entry : Record->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
      if (Agent != nullptr && Open.Agent != Agent) continue;
      if (std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
        Children.push_back(Open.Controller);
      }
    }
  }
  return Children;
}

// The agents that hold an interface of Controller BY_DRIVER, each once.
std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE Controller) {
  std::vector<EFI_HANDLE> Drivers;
  HandleRecord *Record = FindHandleRecord(Controller);
  if (Record == nullptr) return Drivers;
  for (const ProtocolEntry &Entry : Record->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
        Drivers.push_back(Open.Agent);
      }
    }
  }
  return Drivers;
}

EFI_STATUS EFIAPI ConnectControllerService(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  ServiceCall Call(Service::ConnectController,
                   {U(Controller), U(DriverImageHandle), U(RemainingDevicePath), Recursive});
  return Call.Return(Connect(Controller, DriverImageHandle, RemainingDevicePath, Recursive != 0));
}

EFI_STATUS EFIAPI DisconnectControllerService(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle,
                                              EFI_HANDLE ChildHandle) {
  ServiceCall Call(Service::DisconnectController, {U(Controller), U(DriverImageHandle), U(ChildHandle)});
  return Call.Return(Disconnect(Controller, DriverImageHandle, ChildHandle));
}

}  // namespace

EFI_STATUS Connect(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles, VOID *RemainingDevicePath, bool Recursive) {
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(RemainingDevicePath);
  std::vector<EFI_HANDLE> Tried;
  bool AnyStarted = false;
  for (bool Again = true; Again;) {
    Again = false;
    for (const Binding &Candidate : PriorityOrder(Controller, DriverImageHandles)) {
      if (std::find(Tried.begin(), Tried.end(), Candidate.Handle) != Tried.end()) continue;
      Tried.push_back(Candidate.Handle);
      if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;
      if (Candidate.Protocol->Supported(Candidate.Protocol, Controller, Remaining) != EFI_SUCCESS) continue;
      if (EFI_ERROR(Candidate.Protocol->Start(Candidate.Protocol, Controller, Remaining))) continue;
      AnyStarted = true;
      Again = true;
      break;
    }
  }
  if (Recursive) {
    for (EFI_HANDLE Child : ChildrenOf(Controller, nullptr)) Connect(Child, nullptr, nullptr, true);
  }
  return AnyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Disconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  if (!IsHandle(Controller) || (Driver != nullptr && !IsHandle(Driver)) || (Child != nullptr && !IsHandle(Child))) {
    return EFI_INVALID_PARAMETER;
  }
  bool ChildFound = Child == nullptr;
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Agent : DriversOf(Controller)) {
    if (Driver != nullptr && Agent != Driver) continue;
    auto *Protocol = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(FindInterface(Agent, kDriverBindingGuid));
    if (Protocol == nullptr) continue;
    std::vector<EFI_HANDLE> Children = ChildrenOf(Controller, Agent);
    std::vector<EFI_HANDLE> ToStop = Children;
    if (Child != nullptr) {
      if (std::find(Children.begin(), Children.end(), Child) == Children.end()) continue;
      ChildFound = true;
      ToStop = {Child};
    }
    for (EFI_HANDLE Each : ToStop) Disconnect(Each, nullptr, nullptr);
    EFI_STATUS Status = EFI_SUCCESS;
    if (!ToStop.empty()) Status = Protocol->Stop(Protocol, Controller, ToStop.size(), ToStop.data());
    if (!EFI_ERROR(Status) && (Child == nullptr || ChildrenOf(Controller, Agent).empty())) {
      Status = Protocol->Stop(Protocol, Controller, 0, nullptr);
    }
    if (EFI_ERROR(Status)) Result = EFI_DEVICE_ERROR;
  }
  if (!ChildFound) return EFI_INVALID_PARAMETER;
  return Result;
}

void InitDriverModelServices(EFI_BOOT_SERVICES &Boot) {
  Boot.ConnectController = reinterpret_cast<VOID *>(ConnectControllerService);
  Boot.DisconnectController = reinterpret_cast<VOID *>(DisconnectControllerService);
}

}  // namespace hostfw
