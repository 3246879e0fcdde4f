/* A boot-service driver in C: installs a small calculator protocol whose members are
   EBC functions. Native callers reach them through the thunks the image's entry
   routine made for them; the table is initialised data, patched before EfiMain runs. */
#include <EbcLib.h>

/* 6C0D6F3A-1C53-4E1E-9D46-5A1F0B7C2E91 */
#define EBC_CALCULATOR_PROTOCOL_GUID \
  { \
    0x6C0D6F3A, 0x1C53, 0x4E1E, { 0x9D, 0x46, 0x5A, 0x1F, 0x0B, 0x7C, 0x2E, 0x91 } \
  }

typedef struct EBC_CALCULATOR_PROTOCOL EBC_CALCULATOR_PROTOCOL;
struct EBC_CALCULATOR_PROTOCOL {
  UINT64(EFIAPI *Add)(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B);
  UINT64(EFIAPI *MultiplyAdd)(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E);
  UINT64 Calls;
};

static UINT64 EFIAPI Add(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B) {
  ++This->Calls;
  return A + B;
}

/* Five arguments besides This: the last two come from the native caller's stack. */
static UINT64 EFIAPI MultiplyAdd(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E) {
  ++This->Calls;
  return A * B + C * D + E;
}

static EBC_CALCULATOR_PROTOCOL Calculator = {Add, MultiplyAdd, 0};

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  EFI_GUID Guid = EBC_CALCULATOR_PROTOCOL_GUID;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Calculator);
}
