// A native EFI application that calls the protocol the C-built EBC driver
// ebc-c-driver.efi installs: every member is an EBC function reached through the
// thunk the driver's entry routine made for it, with arguments in registers and on the
// stack. Prints "calculator ok" and returns EFI_SUCCESS when every result is right.
#include "platform/Uefi.h"

struct EBC_CALCULATOR_PROTOCOL {
  UINT64(EFIAPI *Add)(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B);
  UINT64(EFIAPI *MultiplyAdd)(EBC_CALCULATOR_PROTOCOL *This, UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E);
  UINT64 Calls;
};

extern "C" EFI_STATUS EFIAPI CalculatorCallerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_GUID Guid = {0x6C0D6F3A, 0x1C53, 0x4E1E, {0x9D, 0x46, 0x5A, 0x1F, 0x0B, 0x7C, 0x2E, 0x91}};
  EBC_CALCULATOR_PROTOCOL *Calculator = nullptr;
  if (SystemTable->BootServices->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Calculator)) != EFI_SUCCESS)
    return EFI_NOT_FOUND;
  if (Calculator->Add(Calculator, 40, 2) != 42) return EFIERR(0x101);
  if (Calculator->MultiplyAdd(Calculator, 2, 3, 4, 5, 0x100000000ull) != 0x10000001Aull) return EFIERR(0x102);
  if (Calculator->Calls != 2) return EFIERR(0x103);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(u"calculator ok\r\n"));
  return EFI_SUCCESS;
}
