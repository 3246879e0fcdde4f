// The unload code of an EBC driver that ebc-run keeps resident. ebc-run's own image is
// freed when it returns, so this code is copied, from ResidentUnloadCode to
// ResidentUnloadCodeEnd, into a block of boot-services code pool of its own, one per
// resident image; the block's first 8 bytes then hold the address of the image's record
// (EBC_RESIDENT_RECORD) and the code starts after them. It reaches nothing outside the
// block but through the record, which is position-independent by construction.
//
// EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle), the member of the image's
// EBC_RUN_RESIDENT_IMAGE_PROTOCOL:
//   1. a handle other than the image's: EFI_INVALID_PARAMETER;
//   2. no Unload in the image's loaded image protocol: EFI_UNSUPPORTED;
//   3. Unload(ImageHandle); an error status is returned and the image stays;
//   4. UninstallMultipleProtocolInterfaces of the three protocols ebc-run installed;
//      an error status is returned and the image stays (its Unload has run);
//   5. EFI_EBC_PROTOCOL.UnloadImage(ImageHandle): the image's thunks;
//   6. FreePages of the image, FreePool of the record;
//   7. FreePool of this block, as a tail jump: its return, EFI_SUCCESS, goes straight to
//      the caller, and nothing runs in the block once it is freed.
// The same source assembles into the PE32+ image (COFF) and the host library (ELF).

#include "apps/ebc-run/ResidentUnloadLayout.h"

  .intel_syntax noprefix
  .text
  .globl ResidentUnloadCode
  .globl ResidentUnloadCodeEnd
  .p2align 3
ResidentUnloadCode:
.LRecord:
  .quad 0
.LEntry:
  push rbx
  // Home area for the calls and four stack arguments; rsp stays 16-byte aligned
  // (8 mod 16 at entry, then the push).
  sub rsp, 0x40
  mov rbx, [rip + .LRecord]
  movabs rax, STATUS_INVALID_PARAMETER
  cmp rcx, [rbx + RECORD_IMAGE_HANDLE]
  jne .LDone
  mov rax, [rbx + RECORD_LOADED_IMAGE + LOADED_IMAGE_UNLOAD]
  test rax, rax
  jz .LUnsupported
  // rcx still holds ImageHandle.
  call rax
  test rax, rax
  js .LDone
  mov rcx, [rbx + RECORD_IMAGE_HANDLE]
  lea rdx, [rbx + RECORD_LOADED_IMAGE_GUID]
  lea r8, [rbx + RECORD_LOADED_IMAGE]
  lea r9, [rbx + RECORD_IMAGE_PATH_GUID]
  mov rax, [rbx + RECORD_IMAGE_PATH]
  mov [rsp + 0x20], rax
  lea rax, [rbx + RECORD_RESIDENT_GUID]
  mov [rsp + 0x28], rax
  // The protocol instance is the record's first field.
  mov [rsp + 0x30], rbx
  mov qword ptr [rsp + 0x38], 0
  mov rax, [rbx + RECORD_BOOT_SERVICES]
  call [rax + BOOT_SERVICES_UNINSTALL_MULTIPLE]
  test rax, rax
  js .LDone
  mov rcx, [rbx + RECORD_EBC]
  mov rdx, [rbx + RECORD_IMAGE_HANDLE]
  call [rcx + EBC_PROTOCOL_UNLOAD_IMAGE]
  mov rcx, [rbx + RECORD_BASE]
  mov rdx, [rbx + RECORD_PAGES]
  mov rax, [rbx + RECORD_BOOT_SERVICES]
  call [rax + BOOT_SERVICES_FREE_PAGES]
  // The boot-services table outlives the record: keep it in a home slot.
  mov rax, [rbx + RECORD_BOOT_SERVICES]
  mov [rsp + 0x30], rax
  mov rcx, rbx
  call [rax + BOOT_SERVICES_FREE_POOL]
  mov rax, [rsp + 0x30]
  mov rax, [rax + BOOT_SERVICES_FREE_POOL]
  lea rcx, [rip + .LRecord]
  add rsp, 0x40
  pop rbx
  jmp rax
.LUnsupported:
  movabs rax, STATUS_UNSUPPORTED
.LDone:
  add rsp, 0x40
  pop rbx
  ret
ResidentUnloadCodeEnd:

#ifdef __ELF__
  .section .note.GNU-stack, "", @progbits
#endif
