/* Simple Network, with the address types of the network protocols. */
#ifndef EBC_CC_UEFI_NETWORK_H
#define EBC_CC_UEFI_NETWORK_H

#include "Uefi.h"

/* A19832B9-AC25-11D3-9A2D-0090273FC14D */
#define EFI_SIMPLE_NETWORK_PROTOCOL_GUID \
  { \
    0xA19832B9, 0xAC25, 0x11D3, { 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }
/* The major number is in the upper 16 bits and the minor in the lower, so this is 1.0. */
#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000ULL

/* Sized for the longest hardware address; only the first HwAddressSize bytes of the mode count, 6
   for Ethernet. */
typedef struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
} EFI_MAC_ADDRESS;
typedef struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
} EFI_IPv4_ADDRESS;
typedef struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
} EFI_IPv6_ADDRESS;
/* Nothing in the union tells which member is valid, so calls carry a flag beside it, as
   MCastIpToMac does with IPv6. The UINT32 array gives it 4-byte alignment, which the byte arrays
   alone would not. */
typedef union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
} EFI_IP_ADDRESS;
_Static_assert(sizeof(EFI_IP_ADDRESS) == 16, "IP address");

/* Bits for ReceiveFilters and for the two filter fields of the mode. */
#define EFI_SIMPLE_NETWORK_RECEIVE_UNICAST 0x01U
#define EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST 0x02U
#define EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST 0x04U
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS 0x08U
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST 0x10U
/* Bits for the InterruptStatus of GetStatus. They reuse the values of the receive filters above,
   so the two sets must not be mixed. */
#define EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT 0x01U
#define EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT 0x02U
#define EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT 0x04U
#define EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT 0x08U
#define MAX_MCAST_FILTER_CNT 16

/* Start leads from Stopped to Started and Initialize on to Initialized; Shutdown and Stop lead
   back in the opposite order. Packets can be sent and received only in Initialized. */
typedef enum {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
} EFI_SIMPLE_NETWORK_STATE;

/* Ten UINT32 fields take 40 bytes and the filter list 16 * 32 = 512, which puts CurrentAddress at
   552. Three addresses later IfType is at 648, and the five single bytes are padded to 656. */
typedef struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State; /* EFI_SIMPLE_NETWORK_STATE */
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  /* The mask holds the filters the interface supports, the setting those now enabled. */
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  /* Only this many entries at the start of MCastFilter are in use. */
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  /* Means something only where MediaPresentSupported is true. */
  BOOLEAN MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;
_Static_assert(OFFSET_OF(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552, "Simple Network mode");
_Static_assert(OFFSET_OF(EFI_SIMPLE_NETWORK_MODE, IfType) == 648, "Simple Network mode");
_Static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656, "Simple Network mode");

/* A counter the device does not keep reads as all ones, so check for that before adding or
   printing values. */
typedef struct EFI_NETWORK_STATISTICS {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
} EFI_NETWORK_STATISTICS;

typedef struct EFI_SIMPLE_NETWORK_PROTOCOL EFI_SIMPLE_NETWORK_PROTOCOL;
struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Start)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Stop)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Initialize)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize);
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *Shutdown)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  /* Enable is applied before Disable, so a bit in both ends up off: a setting of 0x01 with Enable
     0x04 and Disable 0x01 becomes 0x04. */
  EFI_STATUS(EFIAPI *ReceiveFilters)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
   EFI_MAC_ADDRESS *MCastFilter);
  /* With Reset true the permanent address is restored and New is not used. */
  EFI_STATUS(EFIAPI *StationAddress)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New);
  /* StatisticsSize is the size of the table in bytes on entry and the size available on return;
     the 26 counters above take 208. */
  EFI_STATUS(EFIAPI *Statistics)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *StatisticsSize, EFI_NETWORK_STATISTICS *StatisticsTable);
  EFI_STATUS(EFIAPI *MCastIpToMac)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
  /* ReadWrite is true for a read and false for a write. */
  EFI_STATUS(EFIAPI *NvData)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize, VOID *Buffer);
  /* Reading the interrupt status clears it. TxBuf receives a transmitted buffer that the caller
     may use again, or null if there is none. */
  EFI_STATUS(EFIAPI *GetStatus)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf);
  /* A nonzero HeaderSize must equal MediaHeaderSize and has the driver build the header from the
     addresses and Protocol; with 0 the caller has already built it. The call only queues Buffer,
     which must stay untouched until GetStatus returns it. */
  EFI_STATUS(EFIAPI *Transmit)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
   EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  /* BufferSize is the room in Buffer on entry and the length of the packet on return. */
  EFI_STATUS(EFIAPI *Receive)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
   EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
/* Revision and 13 function pointers: 8 + 13 * 8 = 112. */
_Static_assert(OFFSET_OF(EFI_SIMPLE_NETWORK_PROTOCOL, WaitForPacket) == 112, "Simple Network");
_Static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128, "Simple Network");

#endif
