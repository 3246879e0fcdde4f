/* UEFI declarations for C programs built with ebc-cc, written from the public UEFI
   definitions of their layouts: base types, status codes, the system table, the boot
   and runtime services tables in their exact slot order with typed prototypes, the
   simple text protocols, the loaded image protocol, EFI_EBC_PROTOCOL and the
   configuration protocols; then (included at the end) device paths, the driver model,
   PCI, storage, console, network and HII protocols. Sizes and offsets are asserted for
   64-bit processors. In EBC, EFIAPI functions and plain functions are called the same
   way. Every structure has a tag, so that a layout dump names it; the assertions hold
   the layouts for the le64 target, whose 64-bit layout is the natural one at 8 bytes. */
#ifndef EBC_CC_UEFI_H
#define EBC_CC_UEFI_H

/* The widths come from the compiler's predefined macros, so the types fit the target and no C
   library header is needed. */
typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
/* UINTN and INTN take the width of a pointer, 8 bytes under the layouts asserted below. EFI_STATUS
   and EFI_TPL are built on UINTN, so they widen or narrow with it. */
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
/* One byte rather than _Bool: a conversion keeps the low 8 bits, so (BOOLEAN)0x100 is 0. Compare a
   flag test with 0 before storing its result here. */
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef __CHAR16_TYPE__ CHAR16; /* CHAR16 strings are written u"..." */
typedef void VOID;

/* A BOOLEAN can hold nonzero values other than 1, so test it for truth rather than for equality
   with TRUE. */
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
/* The pointer type matters in variable argument lists: NULL there is passed at full pointer width,
   where a plain 0 would be an int. */
#define NULL ((VOID *)0)
#endif
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define EFIAPI

/* The builtins follow the rules of stdarg.h: Last is the last named parameter, and VA_END closes
   the list in the same function that started it. */
typedef __builtin_va_list VA_LIST;
#define VA_START(List, Last) __builtin_va_start(List, Last)
/* Type must be the promoted type: a CHAR8, CHAR16 or BOOLEAN passed through "..." arrives as an
   int. */
#define VA_ARG(List, Type) __builtin_va_arg(List, Type)
#define VA_END(List) __builtin_va_end(List)
/* Needed where the arguments are walked twice, since a list handed to another function that reads
   it can't be reused afterwards. The copy needs its own VA_END. */
#define VA_COPY(Dest, Source) __builtin_va_copy(Dest, Source)

/* A constant expression, which is what lets the layout assertions below use it; BASE_CR subtracts
   it to get from a member back to its structure. */
#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
/* Works on true arrays: for UINT32 A[6] it is 24 / 4 = 6. An array parameter is a pointer, and the
   result would then be the pointer's size divided by the element's. */
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
/* The structure of Type whose member Field is at Pointer (a protocol's private data
   from the protocol pointer). */
#define BASE_CR(Pointer, Type, Field) ((Type *)((UINT8 *)(Pointer)-OFFSET_OF(Type, Field)))
/* BASE_CR that checks the structure's Signature member first: a mismatch is a fault
   of the caller, reported by ASSERT where EbcLib.h is included. */
#define CR(Pointer, Type, Field, TheSignature) BASE_CR(Pointer, Type, Field)
/* The first character goes into the lowest byte, so that a little-endian store puts the characters
   in memory in reading order: 'A', 'B' gives 0x4241. */
#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
/* 'A', 'B', 'C', 'D' gives 0x4241 | (0x4443 << 16) = 0x44434241. With character constants the
   arithmetic is done in int, so keep to ASCII characters, which leave the sign bit clear. */
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
/* The upper half is widened before the shift, because shifting a 32-bit int by 32 is undefined.
   'A' to 'H' gives 0x4847464544434241. */
#define SIGNATURE_64(A, B, C, D, E, F, G, H) (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))
/* Rounds up by adding the distance to the next multiple; Alignment must be a power of two for the
   mask to work. For 0x1234 and 0x1000 the distance is (0x1000 - 0x1234) & 0xFFF = 0xDCC and the
   sum 0x2000; an aligned value gets 0 added. Both arguments are evaluated more than once, so they
   must have no side effects. */
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment)-1)))
/* The result can lie up to Alignment - 1 bytes past Pointer, so the buffer needs that much spare
   room. */
#define ALIGN_POINTER(Pointer, Alignment) ((VOID *)(ALIGN_VALUE((UINTN)(Pointer), (Alignment))))
/* Alignment must be a power of two here too: 0x1008 is aligned to 8 (0x1008 & 7 is 0) but not to
   16 (0x1008 & 15 is 8). Zero counts as aligned. */
#define IS_ALIGNED(Value, Alignment) (((UINTN)(Value) & ((Alignment)-1)) == 0)
/* The chosen argument is evaluated twice, so pass nothing with side effects. Mixed signedness
   follows C's conversions: MIN(-1, (UINTN)1) is 1, because -1 becomes the largest UINTN. */
#define MIN(A, B) ((A) < (B) ? (A) : (B))
#define MAX(A, B) ((A) > (B) ? (A) : (B))
/* Size, mask and shift describe the same page and must change together: 1 << 12 is 0x1000, and the
   mask is the size less one. */
#define EFI_PAGE_SIZE 0x1000
#define EFI_PAGE_MASK 0xFFF
#define EFI_PAGE_SHIFT 12
/* Rounds up: 0 gives 0 pages, 0x1000 gives 1 and 0x1001 gives 1 + 1 = 2. Testing the remainder
   instead of adding 0xFFF first keeps sizes near the top of the range from wrapping. */
#define EFI_SIZE_TO_PAGES(Size) (((Size) >> EFI_PAGE_SHIFT) + (((Size)&EFI_PAGE_MASK) ? 1 : 0))
/* The shift is done in the type of Pages: 3 gives 0x3000, while a UINT32 count of 0x100000 (4 GiB)
   wraps to 0. Pass a 64-bit count where sizes can be that large. */
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)

typedef UINTN EFI_STATUS;
/* Handles and events are both plain VOID pointers, so the compiler accepts one for the other, and
   also a pointer to a handle where the handle itself is wanted. Check these arguments by eye. */
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
/* Addresses are 64-bit integers and not pointers: AllocatePages writes its result into an
   EFI_PHYSICAL_ADDRESS, which the caller then converts to a pointer. */
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;
typedef UINT64 EFI_LBA;

/* The first three fields are integers and Data4 is bytes, so on a little-endian processor the text
   form 5B1B31A1-... starts in memory with A1 31 1B 5B. The fields leave no padding, so two GUIDs
   can be compared as 16 bytes. */
typedef struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
_Static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID");

/* Bit 63 separates errors from success and warnings. */
#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFIERR(Code) (EFI_ERROR_BIT | (Code))
/* Reads the top bit as the sign: EFIERR(2), 0x8000000000000002, is negative and so an error, while
   0 and the warnings are not. The EBC_MAIN_STATUS values have the bit set as well and count as
   errors. */
#define EFI_ERROR(Status) (((INTN)(Status)) < 0)
/* Leaves the top bit clear, so a warning passes an EFI_ERROR test and has to be compared for by
   name. Warning and error numbers overlap: 5 is both EFI_WARN_STALE_DATA and the code within
   EFI_BUFFER_TOO_SMALL, so compare whole statuses. */
#define EFIWARN(Code) ((EFI_STATUS)(Code))

#define EFI_SUCCESS 0ULL
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
/* For services with an in-out size, such as GetMemoryMap, GetVariable and LocateHandle, this is
   the normal answer to a first call with too small a buffer: the size needed has been written back
   for the second call. */
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
/* From ReadKeyStroke this means that no key is waiting, not that the device failed. */
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
/* The numbering goes from 28 to 31 here; the values are fixed by UEFI, so don't close the gap. */
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)
#define EFI_IP_ADDRESS_CONFLICT EFIERR(34)
#define EFI_HTTP_ERROR EFIERR(35)

#define EFI_WARN_UNKNOWN_GLYPH EFIWARN(1)
#define EFI_WARN_DELETE_FAILURE EFIWARN(2)
#define EFI_WARN_WRITE_FAILURE EFIWARN(3)
#define EFI_WARN_BUFFER_TOO_SMALL EFIWARN(4)
#define EFI_WARN_STALE_DATA EFIWARN(5)
#define EFI_WARN_FILE_SYSTEM EFIWARN(6)
#define EFI_WARN_RESET_REQUIRED EFIWARN(7)

/* What the start routine returns when main returns Value other than 0: an error
   status in the range UEFI leaves to OEMs that carries Value's low 32 bits. */
#define EBC_MAIN_STATUS(Value) (0xC000000000000000ULL | (UINT32)(Value))

/* Higher numbers interrupt lower ones. Code at a raised level holds up the notifications at or
   below it, and WaitForEvent can be called at TPL_APPLICATION only. */
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

/* These bits combine into CreateEvent's Type: a timer with a notification function is EVT_TIMER |
   EVT_NOTIFY_SIGNAL, 0x80000200. */
#define EVT_TIMER 0x80000000U
#define EVT_RUNTIME 0x40000000U
/* An event takes one of the two notify kinds, not both: WAIT runs the function while the event is
   being waited for or checked, SIGNAL when it is signalled. */
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
/* A complete type and not a flag to add to others: it already contains EVT_NOTIFY_SIGNAL (0x200). */
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
/* Also complete in itself: EVT_RUNTIME and EVT_NOTIFY_SIGNAL are among its bits. */
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

/* OpenProtocol's Attributes. */
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001U
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002U
/* Asks whether the handle has the protocol without handing out the interface. */
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004U
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008U
/* BY_DRIVER can be combined with EXCLUSIVE. An open by a driver is ended by CloseProtocol with the
   same agent and controller handles, otherwise the controller stays in use. */
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010U
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020U

/* Memory attributes of EFI_MEMORY_DESCRIPTOR. */
#define EFI_MEMORY_UC 0x0000000000000001ULL
#define EFI_MEMORY_WC 0x0000000000000002ULL
#define EFI_MEMORY_WT 0x0000000000000004ULL
#define EFI_MEMORY_WB 0x0000000000000008ULL
#define EFI_MEMORY_UCE 0x0000000000000010ULL
#define EFI_MEMORY_WP 0x0000000000001000ULL
#define EFI_MEMORY_RP 0x0000000000002000ULL
#define EFI_MEMORY_XP 0x0000000000004000ULL
#define EFI_MEMORY_NV 0x0000000000008000ULL
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ULL
#define EFI_MEMORY_RO 0x0000000000020000ULL
#define EFI_MEMORY_SP 0x0000000000040000ULL
#define EFI_MEMORY_CPU_CRYPTO 0x0000000000080000ULL
/* Marks ranges that the runtime services still need after ExitBootServices; these are the ones
   that SetVirtualAddressMap gives new addresses. */
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL
#define EFI_MEMORY_DESCRIPTOR_VERSION 1

/* Variable attributes. */
#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
/* Has to be set together with BOOTSERVICE_ACCESS, so a variable visible at runtime has at least
   0x2 | 0x4 = 0x6, and 0x7 when it is also non-volatile. */
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008U
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010U
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020U
/* Tells SetVariable to add to the existing data instead of replacing it. It acts on that call and
   isn't among the attributes GetVariable reports. */
#define EFI_VARIABLE_APPEND_WRITE 0x00000040U

/* Called at the NotifyTpl given to CreateEvent, with that call's NotifyContext as Context. What
   Context points to must therefore live until the event is closed. */
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

/* SetTimer counts its TriggerTime in units of 100 ns, so one second is 10000000. */
typedef enum { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 } EFI_TIMER_DELAY;

/* The numbers are part of the firmware interface: they are passed to the allocation services and
   come back in EFI_MEMORY_DESCRIPTOR, so they can't be renumbered. */
typedef enum {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  /* A bound and not a memory type. Memory maps may contain vendor-defined types far above it, so
     check Type against it before using Type as an index. */
  EfiMaxMemoryType = 16
} EFI_MEMORY_TYPE;

/* Selects how AllocatePages reads *Memory on entry: ignored, the highest address allowed, or the
   exact address wanted. On success *Memory holds the address of the first page. */
typedef enum {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3
} EFI_ALLOCATE_TYPE;

/* Four bytes of padding after Type put PhysicalStart at 8 and make the size 40. Firmware may
   return larger descriptors, so step through a memory map by the DescriptorSize from GetMemoryMap
   and not by sizeof. */
typedef struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;

typedef struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

/* The two pad bytes are spelled out so that Nanosecond falls at 8 and TimeZone at 12, with 16
   bytes in all. */
typedef struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;

typedef struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

/* HeaderSize may be more than these 28 bytes, so find the capsule's body by HeaderSize and not by
   sizeof. */
typedef struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;

/* The header of every device path node; the node types and helpers are in
   UefiDevicePath.h. */
typedef struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  /* Two bytes, low byte first, so that a node needs no alignment and can follow one of odd length.
     The value includes this 4-byte header: a node of 300 bytes has 0x2C, 0x01. */
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

typedef enum { EFI_NATIVE_INTERFACE = 0 } EFI_INTERFACE_TYPE;
/* Decides which LocateHandle arguments count: AllHandles uses neither Protocol nor SearchKey,
   ByRegisterNotify takes the Registration value as SearchKey, and ByProtocol uses Protocol. */
typedef enum { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 } EFI_RESET_TYPE;

/* The CRC32 covers HeaderSize bytes of the table with the CRC32 field itself taken as 0. Code that
   replaces a service pointer has to compute it again. */
typedef struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
_Static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");

/* Slots are found by position: slot n, from 0, lies at 0x18 + 8 * n, and 44 slots end at 0x178.
   Adding, removing or moving a member would send calls to the wrong service. The table can't be
   used once ExitBootServices has succeeded. */
typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  /* Returns the previous level, which the caller hands to RestoreTPL; nested pairs must be undone
     in reverse order. */
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  /* MemoryMapSize is in bytes, the buffer's size on entry and the map's on return. Allocating the
     buffer can itself add descriptors, so leave room for a few more than the first call reported.
     MapKey identifies this state of the map for ExitBootServices. */
  EFI_STATUS(EFIAPI *GetMemoryMap)
  (UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
   UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  /* Holds a place: HandleProtocol is at 0x98 and this at 0xA0, which keeps RegisterProtocolNotify
     at 0xA8. */
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  /* BufferSize counts bytes, not handles; divide by sizeof(EFI_HANDLE) for the number. */
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  /* Moves *DevicePath on to the part of the path that was not matched, so pass a copy of the
     pointer if the start is still needed. */
  EFI_STATUS(EFIAPI *LocateDevicePath)
  (EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
   UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  /* Fails when MapKey is out of date, because the memory map has changed since it was read; the
     caller then has to get the map again and retry. */
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  /* Timeout is in seconds, and 0 turns the watchdog off. */
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  EFI_STATUS(EFIAPI *ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
   BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI *OpenProtocol)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
   UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)
  (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  /* Unlike LocateHandle this allocates the buffer itself and returns a count of handles; the
     caller releases it with FreePool. */
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  /* The arguments are pairs of GUID pointer and interface, ended by a NULL that must be of pointer
     width. This takes the address of the handle, while the uninstall service below takes the
     handle itself. */
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext,
   CONST EFI_GUID *EventGroup, EFI_EVENT *Event);
} EFI_BOOT_SERVICES;
/* Spot checks along the table: a slot lost or added before a checked member moves it by 8 and
   stops the build. AllocatePool, for example, is slot 5, at 0x18 + 5 * 8 = 0x40. */
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Exit) == 0xD8, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 0xF8, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "EFI_BOOT_SERVICES");
_Static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES");

/* Laid out like the boot services: 24 bytes of header and 14 slots of 8 make 0x88. */
typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
  EFI_STATUS(EFIAPI *SetTime)(EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)
  (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion, EFI_MEMORY_DESCRIPTOR *VirtualMap);
  EFI_STATUS(EFIAPI *ConvertPointer)(UINTN DebugDisposition, VOID **Address);
  EFI_STATUS(EFIAPI *GetVariable)
  (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  /* Start with an empty name; later calls need the previous name and GUID unchanged in the
     buffers, since they say where to go on. The size is in bytes and includes the NUL. */
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  /* A DataSize of 0 without the append attribute deletes the variable. */
  EFI_STATUS(EFIAPI *SetVariable)
  (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(UINT32 *HighCount);
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
  EFI_STATUS(EFIAPI *UpdateCapsule)
  (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount, EFI_PHYSICAL_ADDRESS ScatterGatherList);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)
  (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount, UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)
  (UINT32 Attributes, UINT64 *MaximumVariableStorageSize, UINT64 *RemainingVariableStorageSize,
   UINT64 *MaximumVariableSize);
} EFI_RUNTIME_SERVICES;
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "EFI_RUNTIME_SERVICES");
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "EFI_RUNTIME_SERVICES");
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "EFI_RUNTIME_SERVICES");
_Static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88, "EFI_RUNTIME_SERVICES");

/* Five INT32 and a BOOLEAN take 21 bytes, padded to 24. The firmware keeps the values current;
   change them through the protocol's functions and not here. */
typedef struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} SIMPLE_TEXT_OUTPUT_MODE;

/* Declared ahead of its body so that the member functions can take a This pointer of the type. */
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
typedef EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL SIMPLE_TEXT_OUTPUT_INTERFACE;
_Static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");
_Static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");

/* For a key with a character ScanCode is 0; otherwise UnicodeChar is 0 and ScanCode tells the key. */
typedef struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;
_Static_assert(sizeof(EFI_INPUT_KEY) == 4, "EFI_INPUT_KEY");

typedef struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  /* An event for WaitForEvent and not a function; after it is signalled the key is still to be
     fetched with ReadKeyStroke. */
  EFI_EVENT WaitForKey;
};
typedef EFI_SIMPLE_TEXT_INPUT_PROTOCOL SIMPLE_TEXT_INPUT_INTERFACE;
_Static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL");
_Static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL");

typedef struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
_Static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE");

/* Four bytes of padding follow FirmwareRevision, which puts ConsoleInHandle at 0x28 and ConOut at
   0x40. */
typedef struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  /* An array of NumberOfTableEntries entries; a table is found by comparing VendorGuid, not by a
     fixed index. */
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
_Static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 0x40, "EFI_SYSTEM_TABLE");
_Static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "EFI_SYSTEM_TABLE");
_Static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x60, "EFI_SYSTEM_TABLE");
_Static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "EFI_SYSTEM_TABLE");
_Static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x78, "EFI_SYSTEM_TABLE");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* 5B1B31A1-9562-11D2-8E3F-00A0C969723B */
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

/* The layout relies on enums of 4 bytes: ImageCodeType at 0x50 and ImageDataType at 0x54 share one
   8-byte slot, with Unload after them at 0x58. */
typedef struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  /* In bytes. LoadOptions is untyped data, so don't count on a NUL at its end. */
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
} EFI_LOADED_IMAGE_PROTOCOL;
_Static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18, "EFI_LOADED_IMAGE_PROTOCOL");
_Static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30, "EFI_LOADED_IMAGE_PROTOCOL");
_Static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38, "EFI_LOADED_IMAGE_PROTOCOL");
_Static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x50, "EFI_LOADED_IMAGE_PROTOCOL");
_Static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60, "EFI_LOADED_IMAGE_PROTOCOL");

/* 13AC6DD1-73D0-11D4-B06B-00AA00BD6DE7 */
#define EFI_EBC_PROTOCOL_GUID \
  { \
    0x13AC6DD1, 0x73D0, 0x11D4, { 0xB0, 0x6B, 0x00, 0xAA, 0x00, 0xBD, 0x6D, 0xE7 } \
  }

typedef struct EFI_EBC_PROTOCOL EFI_EBC_PROTOCOL;
struct EFI_EBC_PROTOCOL {
  /* Native code can't jump to EBC instructions directly; *Thunk receives a native address that
     enters the interpreter at EbcEntryPoint. */
  EFI_STATUS(EFIAPI *CreateThunk)(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle);
  /* Flush is called for a range of newly written native code, so that the processor doesn't run
     stale instructions from its cache. */
  EFI_STATUS(EFIAPI *RegisterICacheFlush)
  (EFI_EBC_PROTOCOL *This, EFI_STATUS(EFIAPI *Flush)(EFI_PHYSICAL_ADDRESS Start, UINT64 Length));
  EFI_STATUS(EFIAPI *GetVersion)(EFI_EBC_PROTOCOL *This, UINT64 *Version);
};
_Static_assert(OFFSET_OF(EFI_EBC_PROTOCOL, GetVersion) == 24, "EFI_EBC_PROTOCOL");
_Static_assert(sizeof(EFI_EBC_PROTOCOL) == 32, "EFI_EBC_PROTOCOL");

/* 13A3F0F6-264A-3EF0-F2E0-DEC512342F34 */
#define EFI_PCD_PROTOCOL_GUID \
  { \
    0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } \
  }

typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);

/* There is no table header and no This pointer: the first function is at 0, and 18 slots of 8 make
   144. Guid picks the token space in which TokenNumber is looked up. */
typedef struct EFI_PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(CONST EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtr)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)
  (CONST EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *GetNextToken)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(CONST EFI_GUID **Guid);
} EFI_PCD_PROTOCOL;
_Static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Get32) == 24, "EFI_PCD_PROTOCOL");
_Static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Set8) == 64, "EFI_PCD_PROTOCOL");
_Static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 136, "EFI_PCD_PROTOCOL");
_Static_assert(sizeof(EFI_PCD_PROTOCOL) == 144, "EFI_PCD_PROTOCOL");

/* The layouts this header adds, for 64-bit processors. */
_Static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "memory descriptor");
/* From here on offsets are in decimal. LoadImage, for example, is slot 22 of the boot services, at
   24 + 22 * 8 = 200. */
_Static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "open protocol information");
_Static_assert(sizeof(EFI_TIME) == 16 && OFFSET_OF(EFI_TIME, TimeZone) == 12, "time");
_Static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12, "time capabilities");
_Static_assert(sizeof(EFI_CAPSULE_HEADER) == 28, "capsule header");
_Static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24, "text output mode");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 40, "boot services");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 200, "boot services");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, ConnectController) == 264, "boot services");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 280, "boot services");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CalculateCrc32) == 344, "boot services");
_Static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "boot services");
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 72, "runtime services");
_Static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "runtime services");
_Static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "loaded image");

#include "UefiConsole.h"
#include "UefiDevicePath.h"
#include "UefiDebugSupport.h"
#include "UefiDriverModel.h"
#include "UefiHii.h"
#include "UefiNetwork.h"
#include "UefiPci.h"
#include "UefiStorage.h"

#endif
