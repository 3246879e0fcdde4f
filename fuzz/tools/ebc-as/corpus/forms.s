include "inc.s"
Start:
  ADD32 R1, R2(-3)
  CMPeq32 R1, @R2(+1,+0)
  CMPI64dulte @R1(EFI_SYSTEM_TABLE.ConOut), 70000
  MOVsnw R1, R2 -3
  MOVq R1, @R2(-3, -3)
  MOVInd R1, (+2,+8)
  MOVREL R1, Data
  MOVIww R1, 0xFFFF
  PUSH32 @R1(+1,+0)
  POPn R2
  LOADSP [FLAGS], R1
  STORESP R1, [IP]
.loop:
  JMP8cc .loop
  JMP Far
  CALLEX32a @R3(+1,+0)
  CALL Start
  JMP64a Start
  BREAK 3
  align 64
Far: RET
section '.data' data readable writeable
Data: db 1, 2, 'x', "text", ?
  dw 0xFFFF, -1
  dd Inc * (3 + $ - Data)
  dq Start, ?
  du "wide", 0x0D, 0x0A, 0
Size equ Far - Start
entry Start
