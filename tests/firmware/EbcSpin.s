; ebc-spin: the EBC side of the debug-support check. A loop that counts in R1 and waits
; for a debugger to put a value in R2, giving the firmware a millisecond to deliver timer
; events on each round (BootServices->Stall). It returns R2 + 1 once R2 is not zero, or
; EFI_SUCCESS after Rounds rounds. R3 holds Stall throughout: the calls into native code
; leave R1 to R6 as they were.

Rounds equ 15000
StallMicroseconds equ 1000

section '.text' code executable readable
entry Main

Main:
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R2, @R1(EFI_SYSTEM_TABLE.BootServices)
  MOVn    R3, @R2(EFI_BOOT_SERVICES.Stall)
  MOVIqq  R1, 0                     ; rounds counted
  MOVIqq  R2, 0                     ; the debugger's value
  MOVIqq  R6, Rounds
.loop:
  MOVIqq  R4, 1
  ADD64   R1, R4
  MOVIqq  R5, StallMicroseconds     ; Stall(StallMicroseconds)
  PUSHn   R5
  CALL32EXa R3
  POPn    R5
  CMPI64eq R2, 0
  JMPcc   .seen
  CMP64ulte R1, R6
  JMPcs   .loop
  MOVIqq  R7, EFI_SUCCESS
  RET
.seen:
  MOVq    R7, R2
  ADD64   R7, R4                    ; R4 is still 1
  RET
