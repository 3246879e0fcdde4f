/* The protocol of the planted-bug driver, for the driver (C, ebc-cc) and its native
   caller (C++) alike. */
#pragma once

/* 0F3A5C1E-7B2D-4C69-8E14-2D6B9A0C5F37 */
#define BUG_PROTOCOL_GUID_INIT \
  { \
    0x0F3A5C1E, 0x7B2D, 0x4C69, { 0x8E, 0x14, 0x2D, 0x6B, 0x9A, 0x0C, 0x5F, 0x37 } \
  }

typedef struct BUG_PROTOCOL BUG_PROTOCOL;
struct BUG_PROTOCOL {
  UINT64(EFIAPI *ReadThrough)(BUG_PROTOCOL *This, UINT64 *Pointer);
  UINT64(EFIAPI *Divide)(BUG_PROTOCOL *This, UINT64 A, UINT64 B);
  UINT64(EFIAPI *FillTable)(BUG_PROTOCOL *This, UINTN Count);
  UINT64(EFIAPI *Overrun)(BUG_PROTOCOL *This, UINTN Size);
  UINT64(EFIAPI *FreeTwice)(BUG_PROTOCOL *This);
  UINT64(EFIAPI *BadString)(BUG_PROTOCOL *This);
  UINT64(EFIAPI *FreeWild)(BUG_PROTOCOL *This);
  UINT64(EFIAPI *PageOverrun)(BUG_PROTOCOL *This, UINTN Pages);
  UINT64(EFIAPI *FreePagesTwice)(BUG_PROTOCOL *This);
  UINT64(EFIAPI *FreePagesWild)(BUG_PROTOCOL *This);
};
