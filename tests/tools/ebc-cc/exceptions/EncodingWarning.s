; void AsmLoadspToRegister2(void): LOADSP [2], R1, which ebc-as does not write.
section '.text' code
AsmLoadspToRegister2:
  dw      0x1229
  RET
