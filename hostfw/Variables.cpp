// GetVariable, GetNextVariableName and SetVariable over the in-memory store, with the
// write locks of the VARIABLE_WRITE_LOCK_PROTOCOL provider and injected statuses.
#include <algorithm>
#include <cstring>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

constexpr uint32_t kStorageBits =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kAuthenticatedBits = 0x10 | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
// Separates two refusals in SetVariableLogic: a bit outside this mask is an invalid parameter,
// while the authenticated and hardware error bits are known but unsupported.
constexpr uint32_t kKnownBits =
    kStorageBits | EFI_VARIABLE_HARDWARE_ERROR_RECORD | kAuthenticatedBits | EFI_VARIABLE_APPEND_WRITE;

std::vector<Variable>::iterator Find(std::u16string_view Name, const EFI_GUID &Guid) {
  auto &Store = Core().Store;
  return std::find_if(Store.begin(), Store.end(), [&](const Variable &V) { return V.Name == Name && V.Guid == Guid; });
}

// Uses up one injected status if any is left. A count of kAlways is not decremented and so never
// runs out. Status is written only when the result is true.
bool TakeInjected(InjectedStatus &Injection, EFI_STATUS &Status) {
  if (Injection.Remaining == 0) return false;
  if (Injection.Remaining != kAlways) Injection.Remaining--;
  Status = Injection.Status;
  return true;
}

EFI_STATUS GetVariableLogic(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto It = Find(CopyName(Name), CopyGuid(Guid));
  if (It == Core().Store.end()) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = It->Attributes;
  // The size is tested before Data, so a caller can ask for the size with *DataSize 0 and a null
  // Data. For five stored bytes it gets 5 and EFI_BUFFER_TOO_SMALL, with Attributes already filled
  // in.
  if (*DataSize < It->Data.size()) {
    *DataSize = It->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, It->Data.data(), It->Data.size());
  *DataSize = It->Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS SetVariableLogic(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  Firmware::State &S = Core();
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string Key = CopyName(Name);
  EFI_GUID Vendor = CopyGuid(Guid);
  if (Key.empty()) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kKnownBits) != 0) return EFI_INVALID_PARAMETER;
  if ((Attributes & (kAuthenticatedBits | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) return EFI_UNSUPPORTED;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before the lookup, so a locked variable that does not exist cannot be created, and
  // deleting it reports the lock and not EFI_NOT_FOUND.
  if (S.Owner->IsVariableLocked(Key, Vendor)) return EFI_WRITE_PROTECTED;
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  auto It = Find(Key, Vendor);
  // Having no storage bit deletes whatever the size, even with the append bit set. An empty write
  // deletes only without that bit: attributes 7 with size 0 delete, while 0x47 with size 0 changes
  // nothing.
  bool Delete = (Attributes & kStorageBits) == 0 || (DataSize == 0 && !Append);
  if (Delete) {
    if (It == S.Store.end()) return EFI_NOT_FOUND;
    S.Store.erase(It);
    return EFI_SUCCESS;
  }
  // The append bit describes this write and not the variable. If it were stored, a later plain
  // write would fail the attribute comparison below.
  uint32_t Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  if (It == S.Store.end()) {
    // Appending nothing to a missing variable succeeds without creating it.
    if (DataSize == 0) return EFI_SUCCESS;
    S.Store.push_back(Variable{std::move(Key), Vendor, Stored, std::vector<uint8_t>(Bytes, Bytes + DataSize)});
    return EFI_SUCCESS;
  }
  // A write cannot change the attributes of an existing variable; the caller has to delete it
  // first.
  if (It->Attributes != Stored) return EFI_INVALID_PARAMETER;
  // Replacing is clearing followed by the insertion that appending uses: 05 00 with 01 appended
  // becomes 05 00 01, and replaced by 01 it becomes 01.
  if (!Append) It->Data.clear();
  It->Data.insert(It->Data.end(), Bytes, Bytes + DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariableService(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  ServiceCall Call(Service::GetVariable, {U(Name), DataSize ? *DataSize : 0});
  EFI_STATUS Status;
  // An injected status stands in for the whole operation: the parameters are not checked and no
  // output is written, though the call is still counted and traced.
  if (TakeInjected(Core().GetInjection, Status)) return Call.Return(Status);
  return Call.Return(GetVariableLogic(Name, Guid, Attributes, DataSize, Data));
}

EFI_STATUS EFIAPI SetVariableService(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  ServiceCall Call(Service::SetVariable, {U(Name), Attributes, DataSize});
  EFI_STATUS Status;
  if (TakeInjected(Core().SetInjection, Status)) return Call.Return(Status);
  return Call.Return(SetVariableLogic(Name, Guid, Attributes, DataSize, Data));
}

EFI_STATUS EFIAPI GetNextVariableNameService(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  ServiceCall Call(Service::GetNextVariableName, {NameSize ? *NameSize : 0});
  Firmware::State &S = Core();
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  auto Next = S.Store.begin();
  // An empty name starts the enumeration at the oldest variable. Any other name must still be in
  // the store, so deleting the variable last returned makes the next call fail with
  // EFI_INVALID_PARAMETER.
  if (Name[0] != 0) {
    auto It = Find(Name, *Guid);
    if (It == S.Store.end()) return Call.Return(EFI_INVALID_PARAMETER);
    Next = std::next(It);
  }
  if (Next == S.Store.end()) return Call.Return(EFI_NOT_FOUND);
  // In bytes and with the terminating null: "Timeout" has 7 characters and needs 16. If the buffer
  // is smaller, Name and Guid stay unchanged, so the caller can repeat the call with a larger one.
  UINTN Needed = (Next->Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return Call.Return(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(Name, Next->Name.c_str(), Needed);
  *Guid = Next->Guid;
  *NameSize = Needed;
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitVariableServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetVariable = GetVariableService;
  Runtime.GetNextVariableName = GetNextVariableNameService;
  Runtime.SetVariable = SetVariableService;
}

std::optional<Variable> Firmware::GetVariable(std::u16string_view Name, const EFI_GUID &Guid) const {
  auto It = Find(Name, Guid);
  if (It == Impl->Store.end()) return std::nullopt;
  return *It;
}

// The host's way in: it ignores locks and injected statuses, takes any attributes, and may change
// those of an existing variable. Empty data store an empty variable here and do not delete it.
void Firmware::SetVariable(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes,
                           std::span<const uint8_t> Data) {
  auto It = Find(Name, Guid);
  // Copied before the store changes, so Data may even view the variable that is being replaced.
  std::vector<uint8_t> Bytes(Data.begin(), Data.end());
  if (It == Impl->Store.end()) {
    Impl->Store.push_back(Variable{std::u16string(Name), Guid, Attributes, std::move(Bytes)});
  } else {
    It->Attributes = Attributes;
    It->Data = std::move(Bytes);
  }
}

bool Firmware::DeleteVariable(std::u16string_view Name, const EFI_GUID &Guid) {
  auto It = Find(Name, Guid);
  if (It == Impl->Store.end()) return false;
  Impl->Store.erase(It);
  return true;
}

std::vector<Variable> Firmware::Variables() const { return Impl->Store; }

void Firmware::InjectVariableStatus(Service Which, EFI_STATUS Status, uint64_t Count) {
  // Any service but SetVariable selects the injection that GetVariable uses. A new injection
  // replaces what was left of the old one, and a Count of 0 ends it.
  InjectedStatus &Injection = Which == Service::SetVariable ? Impl->SetInjection : Impl->GetInjection;
  Injection = InjectedStatus{Status, Count};
}

}  // namespace hostfw
