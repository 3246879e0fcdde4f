; ebc-pcd-read: finds EFI_PCD_PROTOCOL through BootServices->LocateProtocol, reads the
; sample database's PcdBoardId (Ex token 1 of gSampleBoardTokenSpaceGuid) with Get32 and
; prints "PcdBoardId = 0x%08X" through ConOut. Every call is a call into native code; the
; caller pops its arguments. A failing LocateProtocol status is returned.

BoardIdToken equ 1

section '.text' code executable readable
entry Main

Main:
  ; LocateProtocol(&PcdProtocolGuid, NULL, &Interface)
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R2, @R1(EFI_SYSTEM_TABLE.BootServices)
  MOVn    R3, @R2(EFI_BOOT_SERVICES.LocateProtocol)
  MOVIqq  R4, Interface
  PUSHn   R4
  MOVI    R5, NULL
  PUSHn   R5
  MOVIqq  R5, PcdProtocolGuid
  PUSHn   R5
  CALL32EXa R3
  POPn    R5
  POPn    R5
  POPn    R5
  CMPI64gte R7, 0                   ; an error status has the top bit set
  JMPcs   .found
  RET

.found:
  ; Get32(&BoardTokenSpace, BoardIdToken)
  MOVn    R4, @R4
  MOVn    R3, @R4(EFI_PCD_PROTOCOL.Get32)
  MOVI    R5, BoardIdToken
  PUSHn   R5
  MOVIqq  R5, BoardTokenSpace
  PUSHn   R5
  CALL32EXa R3
  POPn    R5
  POPn    R5

  ; Eight hexadecimal digits of R7 into the message, from the last one backwards.
  MOVIqq  R1, LastDigit
  MOVI    R2, 8
.next:
  MOV     R3, R7
  MOVI    R4, 0xF
  AND     R3, R4
  CMPIulte R3, 9
  JMPcs   .digit
  MOVI    R4, 'A' - 10
  JMP     .store
.digit:
  MOVI    R4, '0'
.store:
  ADD     R3, R4
  MOVww   @R1, R3
  MOVI    R4, 4
  SHR     R7, R4
  MOVI    R4, 2
  SUB     R1, R4
  MOVI    R4, 1
  SUB     R2, R4
  CMPIeq  R2, 0
  JMPcc   .next

  ; ConOut->OutputString(ConOut, Message)
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R2, @R1(EFI_SYSTEM_TABLE.ConOut)
  MOVn    R3, @R2(SIMPLE_TEXT_OUTPUT_INTERFACE.OutputString)
  MOVIqq  R4, Message
  PUSHn   R4
  PUSHn   R2
  CALL32EXa R3
  POPn    R2
  POPn    R4
  MOVI    R7, EFI_SUCCESS
  RET

section '.data' data readable writeable
PcdProtocolGuid:                    ; 13A3F0F6-264A-3EF0-F2E0-DEC512342F34
  dd 0x13A3F0F6
  dw 0x264A, 0x3EF0
  db 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34
BoardTokenSpace:                    ; 7A9C4D12-3B5E-4F60-8172-93A4B5C6D7E8
  dd 0x7A9C4D12
  dw 0x3B5E, 0x4F60
  db 0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8
  align 8
Interface:
  dq ?
Message:
  du "PcdBoardId = 0x0000000"
LastDigit:
  du "0", 0x0D, 0x0A, 0
