; void AsmBadBreak(void): BREAK 0, which the VM treats as a fatal bad break.
section '.text' code
AsmBadBreak:
  BREAK   0
  RET
