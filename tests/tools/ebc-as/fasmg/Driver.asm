; A small protocol driver in the fasmg package's syntax: installs an EXAMPLE_PROTOCOL
; interface on a new handle with InstallProtocolInterface and returns its status.

format PE64 EFI bootservice
include 'efi.inc'

struct EXAMPLE_PROTOCOL
  Revision  UINT64
  Reserved  rb 4
  Flags     UINT32
  Context   VOID_PTR
ends

section '.text' code executable readable
entry DriverEntry

DriverEntry:
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R1, @R1(EFI_SYSTEM_TABLE.BootServices)
  MOVREL  R2, Interface
  MOVREL  R3, ExampleGuid
  MOVREL  R4, Handle
  PUSHn   R2                                      ; Interface
  MOVI    R5, EFI_NATIVE_INTERFACE
  PUSHn   R5                                      ; InterfaceType
  PUSHn   R3                                      ; Protocol
  PUSHn   R4                                      ; &Handle
  CALLEX  @R1(EFI_BOOT_SERVICES.InstallProtocolInterface)
  POPn    R4
  POPn    R3
  POPn    R5
  POPn    R2
  RET                                             ; R7: the status

section '.data' data readable writeable
ExampleGuid EFI_GUID { 0x8A1E3C52, 0x7D40, 0x4B19, { 0x9F, 0x21, 0x3A, 0x77, 0x0C, 0xE4, 0x56, 0xB8 } }
Handle      dq 0
Interface   dq 1                                  ; Revision
            dd 0, 0                               ; Reserved, Flags
            dq 0                                  ; Context
