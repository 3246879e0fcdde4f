// QueryVariableInfo. The store has the room its file has: the file writes two
// hexadecimal digits a byte into kVariableStoreLimit, so the variables of one kind
// (non-volatile or volatile) share half of it, names (UCS-2 with their NUL) and data
// counted. One variable may take all the room left.
#include "hostfw/Core.h"
#include "platform/RuntimeServiceTypes.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

constexpr uint64_t kStorage = hostsupport::kVariableStoreLimit / 2;
constexpr uint32_t kKnownBits = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD | 0x10 |
                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;

EFI_STATUS EFIAPI QueryVariableInfoService(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining,
                                           UINT64 *MaximumVariableSize) {
  ServiceCall Call(Service::QueryVariableInfo, {Attributes});
  Firmware::State &S = Core();
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumVariableSize == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  if (Attributes == 0 || (Attributes & ~kKnownBits) != 0 || (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  // SetVariable takes neither kind: there is no room to report for them.
  if ((Attributes & (EFI_VARIABLE_HARDWARE_ERROR_RECORD | 0x10 | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) !=
      0) {
    return Call.Return(EFI_UNSUPPORTED);
  }
  bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t Used = 0;
  for (const Variable &Each : S.Store) {
    if (((Each.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Used += (Each.Name.size() + 1) * sizeof(CHAR16) + Each.Data.size();
    }
  }
  *MaximumStorage = kStorage;
  *Remaining = Used >= kStorage ? 0 : kStorage - Used;
  *MaximumVariableSize = *Remaining;
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitVariableInfoService(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.QueryVariableInfo = reinterpret_cast<VOID *>(QueryVariableInfoService);
}

}  // namespace hostfw
