// Writes of HII-backed tokens into their UEFI variables.
#pragma once

#include "platform/Uefi.h"

// Stores DataSize bytes of Data at VariableOffset in the variable (VariableName,
// VariableGuid). A missing variable is created holding the default of every HII token
// that lives in it; an existing one keeps its content and grows when the value ends
// beyond it, the gap reading as zero. Attributes 0 means: those of the existing
// variable, or NV+BS+RT for a new one. Returns the SetVariable status, the status of a
// failing GetVariable (nothing is written then), or EFI_OUT_OF_RESOURCES.
EFI_STATUS WriteHiiBackedValue(EFI_GUID *VariableGuid, CHAR16 *VariableName, UINT32 Attributes, const VOID *Data,
                               UINTN DataSize, UINT16 VariableOffset);

// The size of the variable (VariableName, VariableGuid) as its HII tokens of both images
// define it (largest VariableOffset + token size); with a Buffer of at least that size,
// zeroed, also copies every such token's default to its offset, in ascending token
// order so that the higher number wins where tokens overlap.
VOID BuildDefaultVariable(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN *Size, UINT8 *Buffer);
