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

static CONST CHAR8 *CONST ExceptionNames[MAX_EBC_EXCEPTION + 1] = {
    "EXCEPT_EBC_UNDEFINED",   "EXCEPT_EBC_DIVIDE_ERROR",    "EXCEPT_EBC_DEBUG",
    "EXCEPT_EBC_BREAKPOINT",  "EXCEPT_EBC_OVERFLOW",        "EXCEPT_EBC_INVALID_OPCODE",
    "EXCEPT_EBC_STACK_FAULT", "EXCEPT_EBC_ALIGNMENT_CHECK", "EXCEPT_EBC_INSTRUCTION_ENCODING",
    "EXCEPT_EBC_BAD_BREAK",   "EXCEPT_EBC_SINGLE_STEP",
};

/* Where Ip goes: MOVIqq R7, EFI_ABORTED, then BREAK 0. An instruction that raised a
   lesser exception may still advance Ip by its length (18 bytes at most) after the
   callback: the run of MOVqq R1, R1 ahead takes such an advance. */
static CONST UINT16 EndOfExecution[] = {
    0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, 0x1128, /* MOVqq */
    0x37F7, 0x0015, 0x0000, 0x0000, 0x8000, /* MOVIqq R7, 0x8000000000000015 */
    0x0000,                                 /* BREAK 0 */
};

/* The image's file name, from the file path it was loaded from, if it has one. */
static CONST CHAR16 *ProgramName(CONST EFI_LOADED_IMAGE_PROTOCOL *Image) {
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Image ? Image->FilePath : NULL; Node && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) continue;
    CONST CHAR16 *Name = ((FILEPATH_DEVICE_PATH *)Node)->PathName;
    for (CONST CHAR16 *At = Name; *At; ++At)
      if (*At == '\\' || *At == '/') Name = At + 1;
    if (*Name) return Name;
  }
  return u"program";
}

/* "NAME: VM exception TYPE at Ip 0xADDRESS", and the offset in the image where Ip is in
   it, to be looked up in the image's map. */
static VOID Report(EFI_EXCEPTION_TYPE Type, UINT64 Ip) {
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &LoadedImageGuid, (VOID **)&Image))) Image = NULL;
  EbcDebugPrint("%S: VM exception %s at Ip 0x%llX", ProgramName(Image), ExceptionNames[Type], Ip);
  UINT64 Base = Image ? (UINT64)(UINTN)Image->ImageBase : 0;
  if (Image && Ip - Base < Image->ImageSize) EbcDebugPrint(" (image offset 0x%llX)", Ip - Base);
  EbcDebugPrint("\n");
}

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
  EFI_GUID Guid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID;
  EFI_DEBUG_SUPPORT_PROTOCOL *Support;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, NULL, (VOID **)&Support)) || Support->Isa != IsaEbc) return;
  DebugSupport = Support;
  /* Whatever is registered (the firmware's default, a host's reporter) gives way. */
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type) {
    if (Type == EXCEPT_EBC_BREAKPOINT || Type == EXCEPT_EBC_SINGLE_STEP) continue;
    Support->RegisterExceptionCallback(Support, 0, NULL, Type);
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
