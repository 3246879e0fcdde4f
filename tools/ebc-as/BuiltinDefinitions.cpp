// The definitions every source starts with, in the assembler's own syntax. Table layouts
// follow the public UEFI and PI definitions; members nobody calls are VOID* so that the
// offsets stay exact.
#include "tools/ebc-as/Structures.h"

namespace ebcasm {

// Supplies the predefined structures and constants as source text in the assembler's own language,
// so that they go through the same line parser as user code. Structures come first, from the
// common table header through the system, boot and runtime tables to the protocols, followed by
// constants for status codes, reset and allocation types, memory types and task priorities. The
// text is a string literal that lives as long as the program, so callers must not free it. Order
// matters in it, because a member is added as soon as its line is read.
const char *BuiltinSource() {
  return R"(
struct EFI_TABLE_HEADER
  UINT64 Signature
  UINT32 Revision
  UINT32 HeaderSize
  UINT32 CRC32
  UINT32 Reserved
ends

struct SIMPLE_TEXT_OUTPUT_INTERFACE
  VOID* Reset
  VOID* OutputString
  VOID* TestString
  VOID* QueryMode
  VOID* SetMode
  VOID* SetAttribute
  VOID* ClearScreen
  VOID* SetCursorPosition
  VOID* EnableCursor
  VOID* Mode
ends

struct SIMPLE_TEXT_INPUT_INTERFACE
  VOID* Reset
  VOID* ReadKeyStroke
  EFI_EVENT WaitForKey
ends

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL = SIMPLE_TEXT_OUTPUT_INTERFACE
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL = SIMPLE_TEXT_INPUT_INTERFACE

struct EFI_INPUT_KEY
  UINT16 ScanCode
  CHAR16 UnicodeChar
ends

struct EFI_CONFIGURATION_TABLE
  EFI_GUID VendorGuid
  VOID* VendorTable
ends

struct EFI_SYSTEM_TABLE
  EFI_TABLE_HEADER Hdr
  CHAR16* FirmwareVendor
  UINT32 FirmwareRevision
  EFI_HANDLE ConsoleInHandle
  SIMPLE_TEXT_INPUT_INTERFACE* ConIn
  EFI_HANDLE ConsoleOutHandle
  SIMPLE_TEXT_OUTPUT_INTERFACE* ConOut
  EFI_HANDLE StandardErrorHandle
  SIMPLE_TEXT_OUTPUT_INTERFACE* StdErr
  VOID* RuntimeServices
  VOID* BootServices
  UINTN NumberOfTableEntries
  EFI_CONFIGURATION_TABLE* ConfigurationTable
ends

struct EFI_BOOT_SERVICES
  EFI_TABLE_HEADER Hdr
  VOID* RaiseTPL
  VOID* RestoreTPL
  VOID* AllocatePages
  VOID* FreePages
  VOID* GetMemoryMap
  VOID* AllocatePool
  VOID* FreePool
  VOID* CreateEvent
  VOID* SetTimer
  VOID* WaitForEvent
  VOID* SignalEvent
  VOID* CloseEvent
  VOID* CheckEvent
  VOID* InstallProtocolInterface
  VOID* ReinstallProtocolInterface
  VOID* UninstallProtocolInterface
  VOID* HandleProtocol
  VOID* Reserved
  VOID* RegisterProtocolNotify
  VOID* LocateHandle
  VOID* LocateDevicePath
  VOID* InstallConfigurationTable
  VOID* LoadImage
  VOID* StartImage
  VOID* Exit
  VOID* UnloadImage
  VOID* ExitBootServices
  VOID* GetNextMonotonicCount
  VOID* Stall
  VOID* SetWatchdogTimer
  VOID* ConnectController
  VOID* DisconnectController
  VOID* OpenProtocol
  VOID* CloseProtocol
  VOID* OpenProtocolInformation
  VOID* ProtocolsPerHandle
  VOID* LocateHandleBuffer
  VOID* LocateProtocol
  VOID* InstallMultipleProtocolInterfaces
  VOID* UninstallMultipleProtocolInterfaces
  VOID* CalculateCrc32
  VOID* CopyMem
  VOID* SetMem
  VOID* CreateEventEx
ends

struct EFI_RUNTIME_SERVICES
  EFI_TABLE_HEADER Hdr
  VOID* GetTime
  VOID* SetTime
  VOID* GetWakeupTime
  VOID* SetWakeupTime
  VOID* SetVirtualAddressMap
  VOID* ConvertPointer
  VOID* GetVariable
  VOID* GetNextVariableName
  VOID* SetVariable
  VOID* GetNextHighMonotonicCount
  VOID* ResetSystem
  VOID* UpdateCapsule
  VOID* QueryCapsuleCapabilities
  VOID* QueryVariableInfo
ends

struct EFI_LOADED_IMAGE_PROTOCOL
  UINT32 Revision
  EFI_HANDLE ParentHandle
  EFI_SYSTEM_TABLE* SystemTable
  EFI_HANDLE DeviceHandle
  VOID* FilePath
  VOID* Reserved
  UINT32 LoadOptionsSize
  VOID* LoadOptions
  VOID* ImageBase
  UINT64 ImageSize
  EFI_MEMORY_TYPE ImageCodeType
  EFI_MEMORY_TYPE ImageDataType
  VOID* Unload
ends

struct PCD_TOKEN_PROTOCOL
  VOID* SetSku
  VOID* Get8
  VOID* Get16
  VOID* Get32
  VOID* Get64
  VOID* GetPtr
  VOID* GetBool
  VOID* GetSize
  VOID* Get8InSpace
  VOID* Get16InSpace
  VOID* Get32InSpace
  VOID* Get64InSpace
  VOID* GetPtrInSpace
  VOID* GetBoolInSpace
  VOID* GetSizeInSpace
  VOID* Set8
  VOID* Set16
  VOID* Set32
  VOID* Set64
  VOID* SetPtr
  VOID* SetBool
  VOID* Set8InSpace
  VOID* Set16InSpace
  VOID* Set32InSpace
  VOID* Set64InSpace
  VOID* SetPtrInSpace
  VOID* SetBoolInSpace
  VOID* CallbackOnSet
  VOID* CancelCallback
  VOID* GetNextToken
  VOID* GetNextTokenSpace
ends

struct EFI_PCD_PROTOCOL
  VOID* SetSku
  VOID* Get8
  VOID* Get16
  VOID* Get32
  VOID* Get64
  VOID* GetPtr
  VOID* GetBool
  VOID* GetSize
  VOID* Set8
  VOID* Set16
  VOID* Set32
  VOID* Set64
  VOID* SetPtr
  VOID* SetBool
  VOID* CallbackOnSet
  VOID* CancelCallback
  VOID* GetNextToken
  VOID* GetNextTokenSpace
ends

struct PCD_TOKEN_INFO_PROTOCOL
  VOID* GetInfo
  VOID* GetInfoInSpace
  VOID* GetSku
ends

struct EFI_GET_PCD_INFO_PROTOCOL
  VOID* GetInfo
  VOID* GetSku
ends

struct EFI_PCD_INFO
  UINT32 PcdType
  UINTN PcdSize
  CHAR8* PcdName
ends

; The VM stack as an EBC image entry point finds it: R0 points at the return address.
struct EFI_MAIN_PARAMETERS
  UINT64 ReturnAddress
  UINTN SavedFramePointer
  EFI_HANDLE ImageHandle
  EFI_SYSTEM_TABLE* SystemTable
ends

TRUE equ 1
FALSE equ 0
NULL equ 0

EFI_SUCCESS equ 0
EFI_LOAD_ERROR equ 0x8000000000000001
EFI_INVALID_PARAMETER equ 0x8000000000000002
EFI_UNSUPPORTED equ 0x8000000000000003
EFI_BAD_BUFFER_SIZE equ 0x8000000000000004
EFI_BUFFER_TOO_SMALL equ 0x8000000000000005
EFI_NOT_READY equ 0x8000000000000006
EFI_DEVICE_ERROR equ 0x8000000000000007
EFI_WRITE_PROTECTED equ 0x8000000000000008
EFI_OUT_OF_RESOURCES equ 0x8000000000000009
EFI_VOLUME_CORRUPTED equ 0x800000000000000A
EFI_VOLUME_FULL equ 0x800000000000000B
EFI_NO_MEDIA equ 0x800000000000000C
EFI_MEDIA_CHANGED equ 0x800000000000000D
EFI_NOT_FOUND equ 0x800000000000000E
EFI_ACCESS_DENIED equ 0x800000000000000F
EFI_NO_RESPONSE equ 0x8000000000000010
EFI_NO_MAPPING equ 0x8000000000000011
EFI_TIMEOUT equ 0x8000000000000012
EFI_NOT_STARTED equ 0x8000000000000013
EFI_ALREADY_STARTED equ 0x8000000000000014
EFI_ABORTED equ 0x8000000000000015
EFI_ICMP_ERROR equ 0x8000000000000016
EFI_TFTP_ERROR equ 0x8000000000000017
EFI_PROTOCOL_ERROR equ 0x8000000000000018
EFI_INCOMPATIBLE_VERSION equ 0x8000000000000019
EFI_SECURITY_VIOLATION equ 0x800000000000001A
EFI_CRC_ERROR equ 0x800000000000001B
EFI_END_OF_MEDIA equ 0x800000000000001C
EFI_END_OF_FILE equ 0x800000000000001F
EFI_INVALID_LANGUAGE equ 0x8000000000000020
EFI_COMPROMISED_DATA equ 0x8000000000000021
EFI_WARN_UNKNOWN_GLYPH equ 1
EFI_WARN_DELETE_FAILURE equ 2
EFI_WARN_WRITE_FAILURE equ 3
EFI_WARN_BUFFER_TOO_SMALL equ 4

EfiResetCold equ 0
EfiResetWarm equ 1
EfiResetShutdown equ 2
EfiResetPlatformSpecific equ 3

AllocateAnyPages equ 0
AllocateMaxAddress equ 1
AllocateAddress equ 2

EfiReservedMemoryType equ 0
EfiLoaderCode equ 1
EfiLoaderData equ 2
EfiBootServicesCode equ 3
EfiBootServicesData equ 4
EfiRuntimeServicesCode equ 5
EfiRuntimeServicesData equ 6
EfiConventionalMemory equ 7

TPL_APPLICATION equ 4
TPL_CALLBACK equ 8
TPL_NOTIFY equ 16
TPL_HIGH_LEVEL equ 31

EFI_NATIVE_INTERFACE equ 0
)";
}

}  // namespace ebcasm
