// The VARIABLE_WRITE_LOCK_PROTOCOL provider. Every installed instance feeds one list of
// requests and one set of locked variables; the store refuses writes to those.
#include <cstring>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

const EFI_GUID kVariableWriteLockGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;

EFI_STATUS EFIAPI LockVariableService(VARIABLE_WRITE_LOCK_PROTOCOL *This, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  ServiceCall Call(Service::LockVariable, {U(This), U(VariableName)});
  if (VariableName == nullptr || VendorGuid == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  std::u16string Name = CopyName(VariableName);
  EFI_GUID Guid = CopyGuid(VendorGuid);
  if (Name.empty()) return Call.Return(EFI_INVALID_PARAMETER);
  Firmware::State &S = Core();
  S.Requests.push_back(LockRequest{Name, Guid});
  S.Locked.insert(VariableKey{Name, Guid});
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

// Orders by name, then by the GUID's bytes in memory. That is not the GUID's numeric order, but
// the containers need only a consistent one.
bool VariableKey::operator<(const VariableKey &Other) const {
  if (Name != Other.Name) return Name < Other.Name;
  return std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID)) < 0;
}

EFI_HANDLE Firmware::InstallVariableLock() {
  auto Instance = std::make_unique<VariableLockInstance>();
  Instance->Protocol.LockVariable = LockVariableService;
  EFI_HANDLE Handle = nullptr;
  // The address is taken before Instance is moved from. The object itself stays where it is on the
  // heap, so the pointer holds for as long as LockInstances owns it.
  VOID *Interface = &Instance->Protocol;
  Impl->LockInstances.push_back(std::move(Instance));
  InstallInterface(&Handle, kVariableWriteLockGuid, Interface);
  return Handle;
}

const std::vector<LockRequest> &Firmware::LockRequests() const { return Impl->Requests; }

bool Firmware::IsVariableLocked(std::u16string_view Name, const EFI_GUID &Guid) const {
  return Impl->Locked.count(VariableKey{std::u16string(Name), Guid}) != 0;
}

}  // namespace hostfw
