/* VM exceptions in a program started by EbcCStart: the program ends with a message on
   StdErr and EFI_ABORTED as its status, instead of the firmware's default (which halts).

   The callback runs as a nested execution on a VM stack of its own, so a stack fault
   does not recur in it. It cannot end the program with the boot services' Exit: that
   would leave two executions unfinished and the callback's VM stack leased for good.
   Instead it changes the registers of the execution that raised the exception so that
   the execution ends with R7, which is what StartImage returns:
   - after a fatal exception the VM ends the execution once the current instruction is
     complete; that instruction leaves R7 alone, but for a division by zero, which
     stores 0 into its destination, perhaps R7. There R0 is also set to 0, so that the
     stack check after the instruction raises EXCEPT_EBC_STACK_FAULT, where R7 is set
     again;
   - the types that are raised with a lesser severity too (alignment and encoding
     errors in hand-written code) are ended alike: Ip moves to EndOfExecution, whose
     BREAK 0 is fatal, so that the execution ends there if the VM goes on.
   EXCEPT_EBC_BREAKPOINT and EXCEPT_EBC_SINGLE_STEP are left to a debugger: C code
   raises neither (no BREAK 3, no single-step flag). */
#include "Format.h"

static EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport;
static UINT32 Registered; /* bit N: EndOnException serves type N */
static BOOLEAN Ending;

/* After "EXCEPT_EBC_". */
static CONST CHAR8 *CONST ExceptionNames[MAX_EBC_EXCEPTION + 1] = {
    "UNDEFINED",       "DIVIDE_ERROR",         "DEBUG",     "BREAKPOINT",  "OVERFLOW", "INVALID_OPCODE", "STACK_FAULT",
    "ALIGNMENT_CHECK", "INSTRUCTION_ENCODING", "BAD_BREAK", "SINGLE_STEP",
};

/* Where Ip goes: MOVIqq R7, EFI_ABORTED, then BREAK 0. An instruction that raised a
   lesser exception may still advance Ip by its length (18 bytes at most) after the
   callback: the run of MOVqq R1, R1 ahead takes such an advance. */
static CONST UINT16 EndOfExecution[] = {
    0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, /* MOVqq */
    0x37F7, 0x0015, 0x0000, 0x0000, 0x8000, /* MOVIqq R7, 0x8000000000000015 */
    0x0000,                                 /* BREAK 0 */
};

/* The message is put together here rather than by the formatter, which would make
   every program larger by several KiB; and in globals, since a function that takes the
   address of a local keeps every value in memory. */
#define NAME_LENGTH 64
static CHAR16 Message[NAME_LENGTH + 108]; /* the rest, its line end and NUL at most 108 */
static EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID;
static EFI_LOADED_IMAGE_PROTOCOL *Image;

/* Not inlined: the optimizer would unroll the copy over every constant text. */
__attribute__((noinline)) static CHAR16 *PutText(CHAR16 *At, CONST CHAR8 *Text) {
  while (*Text) *At++ = (CHAR16)*Text++;
  return At;
}

__attribute__((noinline)) static CHAR16 *PutHex(CHAR16 *At, UINT64 Value) {
  At = PutText(At, "0x");
  INTN Shift = 60;
  while (Shift && !(Value >> Shift)) Shift -= 4;
  for (; Shift >= 0; Shift -= 4) *At++ = (CHAR16) "0123456789ABCDEF"[(Value >> Shift) & 15];
  return At;
}

/* The image's file name, from the file path it was loaded from, or "program". */
static CHAR16 *PutProgramName(CHAR16 *At) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Image ? Image->FilePath : NULL; Node && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) continue;
    CONST CHAR16 *Name = ((FILEPATH_DEVICE_PATH *)Node)->PathName;
    for (CONST CHAR16 *Char = Name; *Char; ++Char)
      if (*Char == '\\' || *Char == '/') Name = Char + 1;
    if (!*Name) continue;
    for (UINTN Count = 0; *Name && Count < NAME_LENGTH; ++Count) *At++ = *Name++;
    return At;
  }
  return PutText(At, "program");
}

/* "NAME: VM exception EXCEPT_EBC_TYPE at Ip 0xADDRESS (image offset 0xOFFSET)" on StdErr,
   after what stdout holds; the offset, where Ip is in the image, is that of its map. */
__attribute__((noinline)) static VOID Report(EFI_EXCEPTION_TYPE Type, UINT64 Ip) {
  /* A runner that loads the image itself may hand it a handle whose loaded image is not
     this one: the image is taken only where it holds this code's data. */
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &LoadedImageGuid, (VOID **)&Image)) ||
      (UINT64)(UINTN)EndOfExecution - (UINT64)(UINTN)Image->ImageBase >= Image->ImageSize)
    Image = NULL;
  CHAR16 *At = PutProgramName(Message);
  At = PutText(PutText(PutText(At, ": VM exception EXCEPT_EBC_"), ExceptionNames[Type]), " at Ip ");
  At = PutHex(At, Ip);
  UINT64 Base = Image ? (UINT64)(UINTN)Image->ImageBase : 0;
  if (Image && Ip - Base < Image->ImageSize) At = PutText(PutHex(PutText(At, " (image offset "), Ip - Base), ")");
  *PutText(At, "\r\n") = 0;
  if (gEbcFlushStreams) gEbcFlushStreams();
  if (gST->StdErr) gST->StdErr->OutputString(gST->StdErr, Message);
}

/* Reports the first exception and ends the raising execution with EFI_ABORTED; a
   division by zero is ended at the stack fault it is made to raise. */
static VOID EFIAPI EndOnException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC *Registers) {
  BOOLEAN First = !Ending;
  if (First) {
    Ending = TRUE;
    Report(Type, Registers->Ip);
  }
  Registers->R7 = EFI_ABORTED;
  Registers->Ip = (UINT64)(UINTN)EndOfExecution;
  if (First && Type == EXCEPT_EBC_DIVIDE_ERROR) {
    Registers->R0 = 0;
    return;
  }
  EbcEndExceptionReport();
}

VOID EbcStartExceptionReport(VOID) {
  if (EFI_ERROR(gBS->LocateProtocol(&DebugSupportGuid, NULL, (VOID **)&DebugSupport))) return;
  EFI_DEBUG_SUPPORT_PROTOCOL *Support = DebugSupport;
  if (Support->Isa != IsaEbc) return;
  /* Whatever is registered (the firmware's default, a host's reporter) gives way. */
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type) {
    if (Type == EXCEPT_EBC_BREAKPOINT || Type == EXCEPT_EBC_SINGLE_STEP) continue;
    Support->RegisterExceptionCallback(Support, 0, NULL, Type);
    /* EndOnException takes the record's pointer itself (see EFI_SYSTEM_CONTEXT). */
    if (!EFI_ERROR(Support->RegisterExceptionCallback(Support, 0, (EFI_EXCEPTION_CALLBACK)EndOnException, Type)))
      Registered |= 1U << Type;
  }
  gEbcEndExceptionReport = EbcEndExceptionReport;
}

/* Nothing may point into the image once it has ended. */
VOID EbcEndExceptionReport(VOID) {
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type)
    if (Registered & (1U << Type)) DebugSupport->RegisterExceptionCallback(DebugSupport, 0, NULL, Type);
  Registered = 0;
}
