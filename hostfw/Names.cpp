// Names of statuses and services, and GUID text in registry format.
#include <cstdio>
#include <cstring>

#include "hostfw/Firmware.h"
#include "tools/host-support/GuidText.h"
#include "tools/host-support/NamedValues.h"

namespace hostfw {
namespace {

// Every status with a UEFI name, warnings and EFI_SUCCESS included: one X(Name) a line,
// the value being the macro of that name.
#define HOSTFW_STATUSES(X) \
  X(EFI_SUCCESS) \
  X(EFI_LOAD_ERROR) \
  X(EFI_INVALID_PARAMETER) \
  X(EFI_UNSUPPORTED) \
  X(EFI_BAD_BUFFER_SIZE) \
  X(EFI_BUFFER_TOO_SMALL) \
  X(EFI_NOT_READY) \
  X(EFI_DEVICE_ERROR) \
  X(EFI_WRITE_PROTECTED) \
  X(EFI_OUT_OF_RESOURCES) \
  X(EFI_VOLUME_CORRUPTED) \
  X(EFI_VOLUME_FULL) \
  X(EFI_NO_MEDIA) \
  X(EFI_MEDIA_CHANGED) \
  X(EFI_NOT_FOUND) \
  X(EFI_ACCESS_DENIED) \
  X(EFI_NO_RESPONSE) \
  X(EFI_NO_MAPPING) \
  X(EFI_TIMEOUT) \
  X(EFI_NOT_STARTED) \
  X(EFI_ALREADY_STARTED) \
  X(EFI_ABORTED) \
  X(EFI_ICMP_ERROR) \
  X(EFI_TFTP_ERROR) \
  X(EFI_PROTOCOL_ERROR) \
  X(EFI_INCOMPATIBLE_VERSION) \
  X(EFI_SECURITY_VIOLATION) \
  X(EFI_CRC_ERROR) \
  X(EFI_END_OF_MEDIA) \
  X(EFI_END_OF_FILE) \
  X(EFI_INVALID_LANGUAGE) \
  X(EFI_COMPROMISED_DATA) \
  X(EFI_WARN_UNKNOWN_GLYPH) \
  X(EFI_WARN_DELETE_FAILURE) \
  X(EFI_WARN_WRITE_FAILURE) \
  X(EFI_WARN_BUFFER_TOO_SMALL) \
  X(EFI_WARN_STALE_DATA)

// The table expands from HOSTFW_STATUSES, so a status added there gets its name here without a
// further edit.
const hostsupport::NamedValue<EFI_STATUS> kStatusNames[] = {HOSTFW_STATUSES(HOSTSUPPORT_NAMED_VALUE)};

// ServiceName indexes this array with the enum value, so HOSTFW_SERVICES has to list the services
// in the order of Service, counted from 0.
const char *const kServiceNames[] = {
#define HOSTFW_SERVICE_NAME(Name) #Name,
    HOSTFW_SERVICES(HOSTFW_SERVICE_NAME)
#undef HOSTFW_SERVICE_NAME
};

}  // namespace

// S must be a listed service: the index is not checked against the array's length.
const char *ServiceName(Service S) { return kServiceNames[static_cast<size_t>(S)]; }

std::string StatusName(EFI_STATUS Status) {
  if (const char *Name = hostsupport::FindName(kStatusNames, Status)) return Name;
  // A status outside kStatusNames still gets a readable text: 0x63 becomes "status
  // 0x0000000000000063". That is 25 characters whatever the value, so 32 bytes hold it with the
  // terminator.
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%016llx", static_cast<unsigned long long>(Status));
  return Text;
}

std::string FormatGuid(const EFI_GUID &Guid) { return hostsupport::FormatRegistryGuid(Guid); }

std::optional<EFI_GUID> ParseGuid(std::string_view Text) { return hostsupport::ParseRegistryGuid<EFI_GUID>(Text); }

bool operator==(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

}  // namespace hostfw
