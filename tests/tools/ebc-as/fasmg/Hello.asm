; Hello world in the syntax of the fasmg macro package for EBC: a greeting through
; SystemTable->ConOut->OutputString, printed Count times by a loop on an anonymous label,
; then EFI_SUCCESS. ebc-as assembles it with --syntax=fasmg, as it stands.

format PE64 EFI
include 'efi.inc'
include 'ebc.inc'

struct GREETING
  Times   UINT64
  Text    VOID_PTR
ends

Count = 2h

section '.text' code executable readable
entry Main

Main:
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R1, @R1(EFI_SYSTEM_TABLE.ConOut)
  MOVI    R3, 0
@@:
  MOVREL  R2, Message
  CALL    Print                                   ; a label: relative
  ADD     R3, R0(0, 1)                            ; R0 + the index (0, 1) as an immediate: R3 += R0 + 1
  SUB     R3, R0
  CMPIeq  R3, Count
  JMPcc   @b
  JMP     @f
  BREAK   3                                       ; never reached
@@:
  MOVI    R7, EFI_SUCCESS
  RET

; Print(R1 = ConOut, R2 = text): OutputString(ConOut, text), R1 and R3 kept.
Print:
  PUSHn   R3
  PUSHn   R1
  PUSHn   R2
  PUSHn   R1
  CALLEX  @R1(SIMPLE_TEXT_OUTPUT_INTERFACE.OutputString)   ; memory: absolute
  POPn    R1
  POPn    R2
  POPn    R1
  POPn    R3
  RET

section '.data' data readable writeable
Message du 'Hello from fasmg-syntax EBC!', 13, 10, 0
Unused  rq 1
