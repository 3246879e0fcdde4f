; UINT64 AsmTriplePlusBias(UINT64 X): 3 * X + AsmBias, with ebc-cc's calling convention
; (arguments at R0 + 16 and up on entry, the result in R7).
section '.text' code
AsmTriplePlusBias:
  MOVqw   R7, @R0(+0,+16)
  MOVqw   R1, R7
  ADD64   R7, R1
  ADD64   R7, R1
  MOVREL  R1, AsmBias
  MOVqw   R1, @R1
  ADD64   R7, R1
  RET

; UINT64 AsmScramble(UINT64 X): X + 1, leaving every register but R0 changed, as
; EBC code from elsewhere may.
AsmScramble:
  MOVqw   R7, @R0(+0,+16)
  MOVqw   R7, R7(+0,+1)
  MOVIqq  R1, 0x5A5A5A5A5A5A5A5A
  MOVqw   R2, R1
  MOVqw   R3, R1
  MOVqw   R4, R1
  MOVqw   R5, R1
  MOVqw   R6, R1
  RET

section '.data' data
align 8
AsmBias:
  dq 5
