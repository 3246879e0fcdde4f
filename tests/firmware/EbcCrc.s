; ebc-crc: calls the firmware's BootServices->CalculateCrc32 over "123456789" in .data,
; a call into native code that writes its result back into EBC memory, and returns that
; CRC (0xCBF43926), or the service's error status.

section '.text' code executable readable
entry Main

Main:
  ; CalculateCrc32(Data, 9, &Crc)
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R2, @R1(EFI_SYSTEM_TABLE.BootServices)
  MOVn    R3, @R2(EFI_BOOT_SERVICES.CalculateCrc32)
  MOVIqq  R4, Crc
  PUSHn   R4
  MOVIqq  R5, DataEnd - Data
  PUSHn   R5
  MOVIqq  R5, Data
  PUSHn   R5
  CALL32EXa R3
  POPn    R5
  POPn    R5
  POPn    R5
  CMPI64gte R7, 0                   ; an error status has the top bit set
  JMPcc   .done
  MOVIqq  R4, Crc
  MOVq    R7, @R4                   ; the UINT32 result, read with its zero upper half
.done:
  RET

section '.data' data readable writeable
Crc:
  dq 0
Data:
  db "123456789"
DataEnd:
  db 0
