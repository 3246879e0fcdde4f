// LocateDevicePath, and the device path walking that the core shares.
#include <cstring>

#include "hostfw/Core.h"
#include "platform/BootServiceTypes.h"

namespace hostfw {
namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
// No path the core accepts is longer: a malformed one must not walk memory forever.
constexpr size_t kPathLimit = 64 * 1024;

// Bytes 2 and 3 hold the length, low byte first, and are read singly because a node may lie at any
// address: 0x04 then 0x01 gives 0x0104, 260 bytes.
uint16_t NodeLength(const uint8_t *Node) { return static_cast<uint16_t>(Node[2] | (Node[3] << 8)); }

// The bytes before the first end node (of an instance or of the whole path), or
// SIZE_MAX when the path is malformed.
size_t FirstInstanceSize(const uint8_t *Path) {
  size_t Offset = 0;
  while (Offset < kPathLimit) {
    const uint8_t *Node = Path + Offset;
    if (Node[0] == END_DEVICE_PATH_TYPE) return Offset;
    // The type, subtype and length take four bytes themselves. A smaller length, above all 0,
    // would leave Offset inside the same node.
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return SIZE_MAX;
    Offset += NodeLength(Node);
  }
  return SIZE_MAX;
}

// Whether Offset falls on a node boundary of Path.
bool OnNodeBoundary(const uint8_t *Path, size_t Offset) {
  // Needs a Path whose nodes FirstInstanceSize has already checked, as a zero length would keep
  // this loop in place. Nodes of 12 and 6 bytes have boundaries at 0, 12 and 18, so 14 fails.
  size_t At = 0;
  while (At < Offset) At += NodeLength(Path + At);
  return At == Offset;
}

EFI_STATUS EFIAPI LocateDevicePathService(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                          EFI_HANDLE *Device) {
  ServiceCall Call(Service::LocateDevicePath, {U(DevicePath ? *DevicePath : nullptr)});
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  const uint8_t *Path = reinterpret_cast<const uint8_t *>(*DevicePath);
  // The search moves a local pointer, so the caller's *DevicePath changes only on success.
  EFI_STATUS Status = LocateByDevicePath(CopyGuid(Protocol), &Path, Device);
  if (Status == EFI_SUCCESS) *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Path));
  return Call.Return(Status);
}

}  // namespace

size_t DevicePathSize(const void *Path) {
  if (Path == nullptr) return 0;
  const uint8_t *Bytes = static_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Offset < kPathLimit) {
    const uint8_t *Node = Bytes + Offset;
    uint16_t Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    Offset += Length;
    // An end node that merely closes one instance is counted and passed over, unlike in
    // FirstInstanceSize, which stops at either kind.
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return Offset;
  }
  return 0;
}

EFI_STATUS LocateByDevicePath(const EFI_GUID &Protocol, const uint8_t **Path, EFI_HANDLE *Device) {
  const uint8_t *Source = *Path;
  size_t SourceSize = FirstInstanceSize(Source);
  if (SourceSize == SIZE_MAX) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (HandleRecord *Record : OrderedHandles()) {
    if (FindProtocolEntry(Record, Protocol) == nullptr) continue;
    const auto *Own = static_cast<const uint8_t *>(FindInterface(Record, kDevicePathGuid));
    if (Own == nullptr) continue;
    size_t OwnSize = FirstInstanceSize(Own);
    // On equal lengths the earlier handle stays. The test of Best lets a path with no nodes, size
    // 0, become the first match.
    if (OwnSize == SIZE_MAX || OwnSize > SourceSize || (Best != nullptr && OwnSize <= BestSize)) continue;
    // OwnSize is at most SourceSize here, so the comparison stays within the bytes measured in
    // both paths.
    if (std::memcmp(Own, Source, OwnSize) != 0 || !OnNodeBoundary(Source, OwnSize)) continue;
    Best = Record;
    BestSize = OwnSize;
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *Path = Source + BestSize;
  return EFI_SUCCESS;
}

void InitDevicePathServices(EFI_BOOT_SERVICES &Boot) {
  Boot.LocateDevicePath = reinterpret_cast<VOID *>(LocateDevicePathService);
}

}  // namespace hostfw
