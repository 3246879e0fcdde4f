// UEFI base types for freestanding driver code, EFI_GUID among them. No standard header is used, so the
// same declarations hold in the PE32+ build and in the host build.
#pragma once

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// char16_t is 16 bits on every target, so CHAR16 strings are written u"..."
typedef char16_t CHAR16;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL nullptr
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Every function reached from outside a driver uses the Microsoft x64 convention,
// also when the driver code is built for the host.
#define EFIAPI __attribute__((ms_abi))

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(CHAR16) == 2, "CHAR16 must be UCS-2");
static_assert(sizeof(BOOLEAN) == 1);
static_assert(sizeof(VOID *) == 8, "x86-64 only");

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
