; ebc-hello: prints a greeting through SystemTable->ConOut->OutputString, a call into
; native code, and returns EFI_SUCCESS.

section '.text' code executable readable
entry Main

Main:
  MOVn    R1, @R0(EFI_MAIN_PARAMETERS.SystemTable)
  MOVn    R2, @R1(EFI_SYSTEM_TABLE.ConOut)
  MOVn    R3, @R2(SIMPLE_TEXT_OUTPUT_INTERFACE.OutputString)
  MOVIqq  R4, Greeting              ; an absolute address in .data, relocated at load
  PUSHn   R4                        ; OutputString(ConOut, Greeting)
  PUSHn   R2
  CALL32EXa R3
  POPn    R2
  POPn    R4
  MOVI    R7, EFI_SUCCESS
  RET

section '.data' data readable writeable
Greeting:
  du "Hello from EBC!", 0x0D, 0x0A, 0
