/* Console protocols beyond the system table's: Simple Text Input Ex and Graphics
   Output, with the GUIDs of the simple text protocols. */
#ifndef EBC_CC_UEFI_CONSOLE_H
#define EBC_CC_UEFI_CONSOLE_H

#include "Uefi.h"

/* 387477C1-69C7-11D2-8E39-00A0C969723B */
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID \
  { \
    0x387477C1, 0x69C7, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
/* 387477C2-69C7-11D2-8E39-00A0C969723B */
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID \
  { \
    0x387477C2, 0x69C7, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
/* DD9E7534-7762-4698-8C14-F58517A625AA */
#define EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID \
  { \
    0xDD9E7534, 0x7762, 0x4698, { 0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA } \
  }

/* Text attributes of SetAttribute: a foreground and a background colour. */
#define EFI_BLACK 0x00
#define EFI_BLUE 0x01
#define EFI_GREEN 0x02
#define EFI_CYAN 0x03
#define EFI_RED 0x04
#define EFI_MAGENTA 0x05
#define EFI_BROWN 0x06
#define EFI_LIGHTGRAY 0x07
/* A bit to add to one of the first eight colours: EFI_BROWN | EFI_BRIGHT is 0x0E, EFI_YELLOW, and
   on black it gives EFI_DARKGRAY, hence the same value. */
#define EFI_BRIGHT 0x08
#define EFI_DARKGRAY 0x08
#define EFI_YELLOW 0x0E
#define EFI_WHITE 0x0F
/* Yellow on blue is 0x0E | (0x01 << 4) = 0x1E. Background must be one of the colours 0 to 7, as
   the bright bit belongs to the foreground. */
#define EFI_TEXT_ATTR(Foreground, Background) ((Foreground) | ((Background) << 4))

/* Scan codes of EFI_INPUT_KEY. */
#define SCAN_NULL 0x00
#define SCAN_UP 0x01
#define SCAN_DOWN 0x02
#define SCAN_RIGHT 0x03
#define SCAN_LEFT 0x04
#define SCAN_HOME 0x05
#define SCAN_END 0x06
#define SCAN_INSERT 0x07
#define SCAN_DELETE 0x08
#define SCAN_PAGE_UP 0x09
#define SCAN_PAGE_DOWN 0x0A
/* The function keys follow one another, so F5 is 0x0B + 4 = 0x0F and F10 is 0x0B + 9 = 0x14. */
#define SCAN_F1 0x0B
#define SCAN_F10 0x14
#define SCAN_ESC 0x17

typedef UINT8 EFI_KEY_TOGGLE_STATE;
/* The lock bits mean something only with this bit set: 0x82 says that Num Lock is on, while 0 says
   nothing about the locks. */
#define EFI_TOGGLE_STATE_VALID 0x80
#define EFI_KEY_STATE_EXPOSED 0x40
#define EFI_SCROLL_LOCK_ACTIVE 0x01
#define EFI_NUM_LOCK_ACTIVE 0x02
#define EFI_CAPS_LOCK_ACTIVE 0x04
/* Plays the same part for KeyShiftState: test it before the bits for the single shift keys. */
#define EFI_SHIFT_STATE_VALID 0x80000000U
#define EFI_RIGHT_SHIFT_PRESSED 0x00000001U
#define EFI_LEFT_SHIFT_PRESSED 0x00000002U
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004U
#define EFI_LEFT_CONTROL_PRESSED 0x00000008U
#define EFI_RIGHT_ALT_PRESSED 0x00000010U
#define EFI_LEFT_ALT_PRESSED 0x00000020U

/* Padded from 5 to 8 bytes, which with the 4 of EFI_INPUT_KEY makes the 12 asserted below. */
typedef struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
} EFI_KEY_STATE;

typedef struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
} EFI_KEY_DATA;
_Static_assert(sizeof(EFI_KEY_DATA) == 12, "key data");

typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(EFI_KEY_DATA *KeyData);

typedef struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStrokeEx)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
  EFI_EVENT WaitForKeyEx;
  EFI_STATUS(EFIAPI *SetState)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *KeyToggleState);
  /* *NotifyHandle identifies the registration; keep it, since UnregisterKeyNotify needs it. */
  EFI_STATUS(EFIAPI *RegisterKeyNotify)
  (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
   VOID **NotifyHandle);
  EFI_STATUS(EFIAPI *UnregisterKeyNotify)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);
};
_Static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48, "Simple Text Input Ex");

/* 9042A9DE-23DC-4A38-96FB-7ADED080516A */
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
  { \
    0x9042A9DE, 0x23DC, 0x4A38, { 0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A } \
  }

/* Describes the pixels only when PixelFormat is PixelBitMask. */
typedef struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
} EFI_PIXEL_BITMASK;

typedef enum {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  /* There is no frame buffer to write to directly in this format; drawing has to go through Blt. */
  PixelBltOnly,
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  /* The length of a row in memory, which can exceed HorizontalResolution. With 4-byte pixels and
     1024 per line, the pixel at x 10, y 2 is at (2 * 1024 + 10) * 4 = 8232 bytes. */
  UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
_Static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "graphics mode information");

typedef struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  /* A count: valid mode numbers run from 0 to MaxMode - 1. */
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
_Static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40, "graphics mode");

/* Blt buffers use this byte order whatever the mode's PixelFormat is. */
typedef struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

typedef enum {
  /* Fills the rectangle with the first pixel of BltBuffer. */
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

typedef struct EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;
struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  /* *Info is allocated by the call and released by the caller with FreePool. */
  EFI_STATUS(EFIAPI *QueryMode)
  (EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
   EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS(EFIAPI *SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
  /* Delta is the bytes in a row of BltBuffer, and 0 means that rows are Width pixels long. To use
     part of a buffer 100 pixels wide, pass 100 * 4 = 400. */
  EFI_STATUS(EFIAPI *Blt)
  (EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
   EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
   UINTN Width, UINTN Height, UINTN Delta);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
_Static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32, "Graphics Output");

#endif
