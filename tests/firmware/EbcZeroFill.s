; ebc-zero-fill: 64 MiB of '.bss', which the loader zero-fills (the image file holds none
; of it). Reads 8 bytes every 4 KiB (one in each page), which must be zero, and writes
; their address there; then reads every one back. Returns EFI_SUCCESS, or
; EFI_VOLUME_CORRUPTED at the first page that is not as it should be.

section '.text' code
entry Main

Main:
  MOVIqw  R4, 4096
  MOVIqq  R2, SpaceEnd
  MOVIqq  R1, Space
.zero:
  MOVqw   R3, @R1
  CMPI64eq R3, 0
  JMPcc   .bad
  MOVqw   @R1, R1
  ADD64   R1, R4
  CMP64ulte R2, R1
  JMPcc   .zero
  MOVIqq  R1, Space
.written:
  MOVqw   R3, @R1
  CMP64eq R3, R1
  JMPcc   .bad
  ADD64   R1, R4
  CMP64ulte R2, R1
  JMPcc   .written
  MOVIqw  R7, EFI_SUCCESS
  RET
.bad:
  MOVIqq  R7, EFI_VOLUME_CORRUPTED
  RET

section '.bss' bss
Space:
  rb 64 * 1024 * 1024
SpaceEnd:
