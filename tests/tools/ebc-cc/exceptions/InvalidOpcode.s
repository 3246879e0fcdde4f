; void AsmInvalidOpcode(void): opcode 0x3F, which no instruction has.
section '.text' code
AsmInvalidOpcode:
  dw      0x003F
  RET
