; Instruction forms of the fasmg package's syntax, assembled as raw code at base 0: labels
; in narrow immediates, natural indexes on direct operands, and JMP and CALL made relative
; or absolute by their operand.

section '.text' code executable readable
Start:
  MOVIdw  R1, Table                   ; a label's value in a 16-bit immediate (fixed base)
  MOVIqd  R2, Table + 10h             ; and in a 32-bit one
  CMPI32weq R1, Table
  ADD32   R1, R2(1, 8)                ; the index's encoding as the 16-bit immediate
  ADD64   R1, @R2(1, 8)               ; an index on memory, as usual
  CMP64eq R1, R2(EFI_TABLE_HEADER.HeaderSize)
  MOVqw   R3, @R1(EFI_MAIN_PARAMETERS.SystemTable)
  JMP     Start                       ; a label: relative
  JMP     $ + 4                       ; '$'-based: relative
  JMP32   R1                          ; a register: absolute
  JMP32   @R1(2, 0)                   ; memory: absolute
  JMP32   1000h                       ; a number: absolute
  CALL32  R2                          ; absolute
  CALL    Start                       ; relative
  CALL64  0FFFF0000h                  ; absolute
@@:
  JMP8cs  @b
  JMP8cc  @f
  MOVI    R4, 0ABCDh
@@:
  RET

section '.data' data readable writeable
Table     dw 1, 2, 3
Text      db 'abc', 0
Reserved  rd 2

