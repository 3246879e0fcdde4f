/* UEFI declarations for C programs built with ebc-cc, written from the public UEFI
   definitions of their layouts: base types, status codes, the system table, the boot
   and runtime services tables in their exact slot order, the simple text protocols,
   the loaded image protocol, EFI_EBC_PROTOCOL and the configuration protocols. A slot
   that no program here calls is a plain VOID * so that the layout stays exact. In EBC,
   EFIAPI functions and plain functions are called the same way. Every structure has a
   tag, so that a layout dump names it; the assertions hold the layouts for the le64
   target ebc-cc compiles for, whose 64-bit layout is the natural one at 8 bytes. */
#ifndef EBC_CC_UEFI_H
#define EBC_CC_UEFI_H

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef __CHAR16_TYPE__ CHAR16; /* CHAR16 strings are written u"..." */
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL ((VOID *)0)
#endif
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define EFIAPI

typedef __builtin_va_list VA_LIST;
#define VA_START(List, Last) __builtin_va_start(List, Last)
#define VA_ARG(List, Type) __builtin_va_arg(List, Type)
#define VA_END(List) __builtin_va_end(List)
#define VA_COPY(Dest, Source) __builtin_va_copy(Dest, Source)

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

typedef struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
_Static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID");

#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFIERR(Code) (EFI_ERROR_BIT | (Code))
#define EFI_ERROR(Status) (((INTN)(Status)) < 0)

#define EFI_SUCCESS 0ULL
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_SECURITY_VIOLATION EFIERR(26)

/* What the start routine returns when main returns Value other than 0: an error
   status in the range UEFI leaves to OEMs that carries Value's low 32 bits. */
#define EBC_MAIN_STATUS(Value) (0xC000000000000000ULL | (UINT32)(Value))

#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

#define EVT_TIMER 0x80000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

typedef enum { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 } EFI_TIMER_DELAY;

typedef enum {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiMaxMemoryType = 16
} EFI_MEMORY_TYPE;

typedef enum { EFI_NATIVE_INTERFACE = 0 } EFI_INTERFACE_TYPE;
typedef enum { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 } EFI_RESET_TYPE;

typedef struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
_Static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");

typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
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
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  VOID *LocateDevicePath;
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(EFI_GUID *Guid, VOID *Table);
  VOID *LoadImage;
  VOID *StartImage;
  EFI_STATUS(EFIAPI *Exit)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  VOID *UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  VOID *SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);
  VOID *CalculateCrc32;
  VOID(EFIAPI *CopyMem)(VOID *Destination, VOID *Source, UINTN Length);
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  VOID *CreateEventEx;
} EFI_BOOT_SERVICES;
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Exit) == 0xD8, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 0xF8, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "EFI_BOOT_SERVICES");
_Static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "EFI_BOOT_SERVICES");
_Static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES");

typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_STATUS(EFIAPI *GetVariable)
  (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  EFI_STATUS(EFIAPI *SetVariable)
  (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, VOID *Data);
  VOID *GetNextHighMonotonicCount;
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "EFI_RUNTIME_SERVICES");
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "EFI_RUNTIME_SERVICES");
_Static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "EFI_RUNTIME_SERVICES");
_Static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88, "EFI_RUNTIME_SERVICES");

typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
typedef EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL SIMPLE_TEXT_OUTPUT_INTERFACE;
_Static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");
_Static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");

typedef struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;
_Static_assert(sizeof(EFI_INPUT_KEY) == 4, "EFI_INPUT_KEY");

typedef struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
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

typedef struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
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
  EFI_STATUS(EFIAPI *CreateThunk)(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle);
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

#endif
