// The database the read and assembly tests share, built in-process from a description,
// and small helpers to reach into built images and to check that broken ones are refused.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/configdb/database/EmulatedFirmware.h"
#include "tests/support/DatabaseImageBytes.h"
#include "tools/configdb-image/DescriptionParser.h"

namespace testdb {

using configdb_image::BuiltImages;

// The two image views of the assembled database.
inline PCD_IMAGE_VIEW &PeiView() { return Database.View[PEI_IMAGE]; }
inline PCD_IMAGE_VIEW &DxeView() { return Database.View[DXE_IMAGE]; }

// Token spaces A and B, variable GUID V.
inline const EFI_GUID SpaceA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline const EFI_GUID SpaceB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
inline const EFI_GUID VendorV = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};

// Global numbers: PEI 1-3 (3 is Ex), DXE 4-15 (14 and 15 are Ex): non-Ex tokens first.
enum : UINTN {
  PeiU8 = 1,
  PeiU32,
  PeiEx,
  DxeU64,
  DxeBool,
  DxeString,
  DxeVpd,
  DxeVpdPointer,
  DxeHii32,
  DxeHiiPointer,
  DxeHiiString,
  DxeHiiByte,
  DxeZero,
  DxeExShared,
  DxeExOwn,
};

inline const char *const Tokens = R"(
[[tokens]]
name = "PeiU8"
space = "gA"
image = "pei"
type = "uint8"
default = 0x12
sku = { 5 = 0x55 }
[[tokens]]
name = "PeiEx"
space = "gB"
image = "pei"
ex = 7
type = "uint16"
default = 0x0102
[[tokens]]
name = "PeiU32"
space = "gA"
image = "pei"
type = "uint32"
default = 0xA1B2C3D4
[[tokens]]
name = "DxeU64"
space = "gA"
image = "dxe"
type = "uint64"
default = 0x1122334455667788
sku = { 5 = 0x0000000000000099, 6 = 0x66 }
[[tokens]]
name = "DxeBool"
space = "gA"
image = "dxe"
type = "bool"
default = 2
[[tokens]]
name = "DxeString"
space = "gA"
image = "dxe"
kind = "string"
type = "pointer"
max_size = 16
default = "hello"
sku = { 6 = "bye" }
[[tokens]]
name = "DxeVpd"
space = "gA"
image = "dxe"
kind = "vpd"
type = "uint32"
vpd_offset = 0x1234
[[tokens]]
name = "DxeVpdPointer"
space = "gA"
image = "dxe"
kind = "vpd"
type = "pointer"
max_size = 12
vpd_offset = 0x2000
[[tokens]]
name = "DxeHii32"
space = "gA"
image = "dxe"
kind = "hii"
type = "uint32"
default = 0x0A0B0C0D
hii = { variable = "Setup", guid = "12345678-9ABC-DEF0-0102-030405060708", offset = 4 }
[[tokens]]
name = "DxeHiiPointer"
space = "gA"
image = "dxe"
kind = "hii"
type = "pointer"
max_size = 16
default = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]
hii = { variable = "Blob", guid = "12345678-9ABC-DEF0-0102-030405060708", offset = 4 }
[[tokens]]
name = "DxeHiiString"
space = "gA"
image = "dxe"
kind = "hii-string"
type = "pointer"
max_size = 8
default = "abc"
hii = { variable = "Lang", guid = "12345678-9ABC-DEF0-0102-030405060708", offset = 0 }
[[tokens]]
name = "DxeHiiByte"
space = "gA"
image = "dxe"
kind = "hii"
type = "uint8"
default = 0x77
hii = { variable = "Setup", guid = "12345678-9ABC-DEF0-0102-030405060708", offset = 1 }
[[tokens]]
name = "DxeExShared"
space = "gB"
image = "dxe"
ex = 7
type = "uint32"
default = 0xDDDD
[[tokens]]
name = "DxeExOwn"
space = "gA"
image = "dxe"
ex = 2
type = "uint32"
default = 0xEEEE
[[tokens]]
name = "DxeZero"
space = "gA"
image = "dxe"
type = "uint8"
)";

// A pointer token of the PEI image, which the standard database does not have; keys
// appended to the text belong to it.
inline const char *const PeiBufferToken = R"(
[[tokens]]
name = "PeiBuffer"
space = "gA"
image = "pei"
type = "pointer"
max_size = 8
default = [1, 2, 3]
)";

inline BuiltImages Build(const std::string &Text) {
  return configdb_image::BuildImages(configdb_image::ParseDescription(Text, "test"));
}

// The shared database, with SKUs 5 and 6 and the PEI phase's SKU ActiveSku.
inline BuiltImages Standard(uint64_t ActiveSku = 0) {
  return Build("skus = [5, 6]\nactive_sku = " + std::to_string(ActiveSku) + "\n" + Spaces + Tokens);
}

// Offset of the token word of the token at Position, and the offset the word names.
inline size_t WordAt(const Bytes &Image, uint32_t Position) {
  return Get32(Image, OFFSET_OF(PCD_DB_IMAGE, TokenWordTableOffset)) + 4 * Position;
}
inline size_t TargetOf(const Bytes &Image, uint32_t Position) {
  return Get32(Image, WordAt(Image, Position)) & TOKEN_OFFSET_MASK;
}
inline size_t HeaderField(const Bytes &Image, size_t Field) { return Get32(Image, Field); }

// Position of a DXE token of the standard database.
inline uint32_t DxePosition(UINTN TokenNumber) { return (uint32_t)(TokenNumber - 4); }

// One way of breaking the standard images.
struct Breakage {
  const char *Name;
  std::function<void(BuiltImages &)> Break;
};

// Starts on the standard images broken by each row in turn: the start must refuse them
// all. AfterEach, when given, runs after each refused start.
template <size_t N>
void ExpectEachRefused(const Breakage (&Rows)[N], const std::function<void()> &AfterEach = {}) {
  for (const Breakage &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    BuiltImages Images = Standard();
    Row.Break(Images);
    emulated::LoadImages(Images);
    EXPECT_EQ(emulated::Current.Start(), EFI_VOLUME_CORRUPTED);
    if (AfterEach) AfterEach();
  }
}

}  // namespace testdb
