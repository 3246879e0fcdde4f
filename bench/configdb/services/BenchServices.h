// configdb.efi started in hostfw on a database of a given size, and the tokens that the
// service benchmarks write, name and walk.
#pragma once

#include <memory>

#include "tests/configdb/services/ConfigDbFixture.h"

namespace benchsvc {

struct Targets {
  UINTN Last32;          // the last non-Ex 32-bit token
  UINT32 LastEx32;       // Ex number of the Ex 32-bit token whose entry comes last in the Ex table
  UINTN LastPointer;     // the last non-Ex pointer token (16-byte buffer)
  UINT32 LastExPointer;  // Ex number of the Ex pointer token whose entry comes last there
  UINTN Hii;             // a 32-bit HII token; its variable exists
  const EFI_GUID *Space;
};

// Tokens DXE tokens: the first half non-Ex, the second half Ex tokens of one space;
// every fifth a pointer token; one HII token besides. The Ex table is ascending, or with
// Unordered in reverse token order (the first Ex tokens last). Aborts when the driver
// fails.
std::unique_ptr<configdb_test::ConfigDb> Start(unsigned Tokens, Targets *Target, bool Unordered = false);

VOID EFIAPI NoteSet(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size);
VOID EFIAPI NoteSetAgain(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size);

// Steps through every token of every space; returns the number of tokens seen.
size_t WalkAll(PCD_TOKEN_PROTOCOL *Pcd);

}  // namespace benchsvc
