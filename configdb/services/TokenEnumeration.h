// Enumeration of the tokens of a token space and of the token spaces.
#pragma once

#include "configdb/database/DatabaseImage.h"
#include "platform/PcdProtocol.h"

// TRUE once the token-space list is built. Only a host harness that starts the driver
// library again in one process, on a new database, clears it.
extern BOOLEAN TokenSpacesBuilt;

// The token after *TokenNumber in the space Guid (null: the default space, by global
// number; 0 starts a walk). Passing the last token gives EFI_NOT_FOUND with 0; a number
// that is not in the space gives EFI_NOT_FOUND with *TokenNumber unchanged.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);

// The token space after *Guid (null starts a walk). Passing the last space gives
// EFI_NOT_FOUND with null. EFI_OUT_OF_RESOURCES when the one-time list cannot be built.
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid);

// The successor of *TokenNumber among the Ex entries of GuidList's first entry equal to
// Guid in one image's Ex table.
EFI_STATUS NextTokenInSpaceTable(const EFI_GUID *Guid, UINTN *TokenNumber, const EFI_GUID *GuidList,
                                 UINTN GuidListBytes, const EX_TOKEN_ENTRY *ExTable, UINTN ExTableBytes);

// A pool array of the distinct GUID-list entries that the *Count Ex entries name, in
// order of first appearance; *Count becomes their number. Null when allocation fails.
// The caller frees the array.
const EFI_GUID **CollectTokenSpaces(UINTN *Count, const EX_TOKEN_ENTRY *ExTable, const EFI_GUID *GuidList);
