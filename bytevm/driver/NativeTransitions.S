// The native crossings into and out of the VM: the two entry stubs that thunks jump to and
// the bridge that calls native code for CALLEX. All three are reached by the Microsoft x64
// convention and keep rbx, rbp, rsi, rdi and r12 to r15. The same source assembles into the
// PE32+ image (COFF) and into the host library (ELF).

  .intel_syntax noprefix
  .text

#ifdef __ELF__
#define FUNCTION(Name) .globl Name; .type Name, @function; .p2align 4; Name:
#define END_FUNCTION(Name) .size Name, . - Name
#else
#define FUNCTION(Name) .globl Name; .def Name; .scl 2; .type 32; .endef; .p2align 4; Name:
#define END_FUNCTION(Name)
#endif

// ThunkEntryFunction: reached by a function thunk's jmp r11 with r10 = EBC entry point and
// the native caller's registers and stack untouched. Hands up to sixteen arguments to
// RunEbcFunction(EntryPoint, Arg1, ..., Arg16) and returns its rax.
FUNCTION(ThunkEntryFunction)
  // Arguments 1 to 4 go to the caller's home area, so that the 16 slots from [rsp + 8]
  // are arguments 1 to 16 (slots 5 to 16 are whatever the caller's frame holds there).
  mov [rsp + 8], rcx
  mov [rsp + 16], rdx
  mov [rsp + 24], r8
  mov [rsp + 32], r9
  push rbp
  mov rbp, rsp
  push rsi
  push rdi
  push rbx
  sub rsp, 128
  push r10
  // The 128-byte area above the pushed r10 gets the 16 slots; r10 then becomes the
  // callee's first home slot and the copy its other home slots and stack parameters.
  lea rsi, [rbp + 16]
  lea rdi, [rsp + 8]
  mov ecx, 16
  cld
  rep movsq
  mov rdx, [rsp + 8]
  mov r8, [rsp + 16]
  mov r9, [rsp + 24]
  mov rcx, r10
  // rsp is 16-byte aligned here: entry (8 mod 16) + 4 pushes + 128 + 1 push.
  call RunEbcFunction
  add rsp, 136
  pop rbx
  pop rdi
  pop rsi
  pop rbp
  ret
END_FUNCTION(ThunkEntryFunction)

// ThunkEntryImage: reached by an image-entry thunk with r10 = EBC entry point, rcx = image
// handle and rdx = system table. Returns RunEbcImageEntry(EntryPoint, ImageHandle,
// SystemTable).
FUNCTION(ThunkEntryImage)
  mov r8, rdx
  mov rdx, rcx
  mov rcx, r10
  // 32-byte home area plus 8 to align rsp to 16 at the call.
  sub rsp, 40
  call RunEbcImageEntry
  add rsp, 40
  ret
END_FUNCTION(ThunkEntryImage)

// NativeCallBridge(Target = rcx, ArgStart = rdx, ArgEnd = r8): copies the n = ArgEnd -
// ArgStart bytes (at least 32) of VM argument block to a 16-byte aligned block at the top
// of the native stack, loads its first four words into rcx, rdx, r8 and r9 and calls
// Target with the block at rsp: its first 32 bytes are the callee's home area, byte 32 on
// its stack arguments 5, 6, ... Returns Target's rax. The caller bounds n.
FUNCTION(NativeCallBridge)
  push rbp
  push rbx
  mov rbp, rsp
  mov rbx, rcx
  mov rax, r8
  sub rax, rdx
  cmp rax, 32
  jae 1f
  mov eax, 32
1:
  sub rsp, rax
  and rsp, -16
  // Copy whole words, then the tail bytes; only volatile registers are used.
  mov rcx, rax
  shr rcx, 3
  xor r9d, r9d
2:
  mov r10, [rdx + r9]
  mov [rsp + r9], r10
  add r9, 8
  dec rcx
  jnz 2b
  and eax, 7
  jz 4f
3:
  mov r10b, [rdx + r9]
  mov [rsp + r9], r10b
  inc r9
  dec eax
  jnz 3b
4:
  mov rcx, [rsp]
  mov rdx, [rsp + 8]
  mov r8, [rsp + 16]
  mov r9, [rsp + 24]
  call rbx
  mov rsp, rbp
  pop rbx
  pop rbp
  ret
END_FUNCTION(NativeCallBridge)

#ifdef __ELF__
  .section .note.GNU-stack, "", @progbits
#endif
