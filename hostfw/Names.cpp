// Names of statuses and services, and GUID text in registry format.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostfw/Firmware.h"

namespace hostfw {
namespace {

const char *const kErrorNames[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    nullptr,
    nullptr,
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
};

const char *const kWarningNames[] = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
};

// In the order of enum Service.
const char *const kServiceNames[] = {
    "RaiseTPL",
    "RestoreTPL",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "SetTimer",
    "WaitForEvent",
    "SignalEvent",
    "CloseEvent",
    "CheckEvent",
    "InstallProtocolInterface",
    "ReinstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "RegisterProtocolNotify",
    "LocateHandle",
    "InstallConfigurationTable",
    "Exit",
    "Stall",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CopyMem",
    "SetMem",
    "GetVariable",
    "GetNextVariableName",
    "SetVariable",
    "OutputString",
    "ReadSection",
    "LockVariable",
    "SetWatchdogTimer",
    "GetNextMonotonicCount",
    "CalculateCrc32",
};
static_assert(sizeof(kServiceNames) / sizeof(kServiceNames[0]) == static_cast<size_t>(Service::Count));

}  // namespace

const char *ServiceName(Service S) { return kServiceNames[static_cast<size_t>(S)]; }

std::string StatusName(EFI_STATUS Status) {
  uint64_t Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status) && Code < std::size(kErrorNames) && kErrorNames[Code] != nullptr) return kErrorNames[Code];
  if (!EFI_ERROR(Status) && Code < std::size(kWarningNames)) return kWarningNames[Code];
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%016llx", static_cast<unsigned long long>(Status));
  return Text;
}

std::string FormatGuid(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  // 8-4-4-4-12 hexadecimal digits.
  static const size_t kDashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) return std::nullopt;
  uint8_t Nibbles[32];
  size_t Count = 0;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    char C = Text[Index];
    bool DashHere = std::find(std::begin(kDashes), std::end(kDashes), Index) != std::end(kDashes);
    if (DashHere) {
      if (C != '-') return std::nullopt;
      continue;
    }
    if (C >= '0' && C <= '9') {
      Nibbles[Count++] = C - '0';
    } else if ((C | 0x20) >= 'a' && (C | 0x20) <= 'f') {
      Nibbles[Count++] = (C | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
  }
  auto Field = [&](size_t First, size_t Digits) {
    uint64_t Value = 0;
    for (size_t Index = First; Index < First + Digits; Index++) Value = Value << 4 | Nibbles[Index];
    return Value;
  };
  EFI_GUID Guid;
  Guid.Data1 = static_cast<uint32_t>(Field(0, 8));
  Guid.Data2 = static_cast<uint16_t>(Field(8, 4));
  Guid.Data3 = static_cast<uint16_t>(Field(12, 4));
  for (size_t Index = 0; Index < 8; Index++) Guid.Data4[Index] = static_cast<uint8_t>(Field(16 + 2 * Index, 2));
  return Guid;
}

bool operator==(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

}  // namespace hostfw
