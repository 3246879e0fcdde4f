; ebc-fault: divides by zero, a fatal VM exception (EXCEPT_EBC_DIVIDE_ERROR) that ends
; the execution before its RET. The fault report shows R1 = 7 and R2 = 0.

section '.text' code executable readable
entry Main

Main:
  MOVIqq  R1, 7
  MOVIqq  R2, 0
  DIV64   R1, R2
  MOVIqq  R7, EFI_SUCCESS           ; never reached
  RET
