// Offsets that the resident unload code (ResidentUnload.S) reads: fields of the record of a
// resident image (EBC_RESIDENT_RECORD, ResidentImage.h, which asserts them) and the slots it
// calls in the firmware's tables. Plain numbers, for the assembler.
#pragma once

#define RECORD_IMAGE_HANDLE 8
#define RECORD_BOOT_SERVICES 16
#define RECORD_EBC 24
#define RECORD_BASE 32
#define RECORD_PAGES 40
#define RECORD_IMAGE_PATH 48
#define RECORD_LOADED_IMAGE_GUID 56
#define RECORD_IMAGE_PATH_GUID 72
#define RECORD_RESIDENT_GUID 88
#define RECORD_LOADED_IMAGE 104

#define LOADED_IMAGE_UNLOAD 88
#define BOOT_SERVICES_FREE_PAGES 48
#define BOOT_SERVICES_FREE_POOL 72
#define BOOT_SERVICES_UNINSTALL_MULTIPLE 336
#define EBC_PROTOCOL_UNLOAD_IMAGE 8

#define STATUS_INVALID_PARAMETER 0x8000000000000002
#define STATUS_UNSUPPORTED 0x8000000000000003
