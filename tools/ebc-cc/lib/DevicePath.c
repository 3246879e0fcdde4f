/* Device paths measured, copied and extended in pool. */
#include "EbcLib.h"

/* Measures device paths and builds new ones from that measure, leaving the paths passed in
   unchanged. The copying and appending functions both take the size of the nodes ahead of the end,
   copy those into pool and write a new end node behind them. Each returns NULL when the pool is
   exhausted; otherwise the caller owns the result. */
UINTN GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  /* A node shorter than its header would never end the walk. */
  while (!IsDevicePathEnd(Node) && DevicePathNodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL))
    Node = NextDevicePathNode(Node);
  return (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)Path) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = GetDevicePathSize(Path);
  EFI_DEVICE_PATH_PROTOCOL *Copy = AllocatePool(Size);
  if (!Copy) return NULL;
  CopyMem(Copy, Path, Size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Copy + Size - sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  return Copy;
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path,
                                               CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  /* Before leaves out the end node: nodes of 12 and 6 bytes with a 4-byte end measure 22, so Node
     goes in at offset 18, where the old end stood. */
  UINTN Before = GetDevicePathSize(Path) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN Length = DevicePathNodeLength(Node);
  UINT8 *Copy = AllocatePool(Before + Length + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (!Copy) return NULL;
  CopyMem(Copy, Path, Before);
  CopyMem(Copy + Before, Node, Length);
  SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Copy + Before + Length));
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}
