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

section '.data' data
align 8
AsmBias:
  dq 5
