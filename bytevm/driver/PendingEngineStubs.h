// The VM memory writes of the execution engine, declared here until it is merged.
#pragma once

#include "bytevm/engine/VmState.h"

EFI_STATUS VmWrite64(EBC_VM_STATE *State, UINT64 Address, UINT64 Value);
EFI_STATUS VmWriteNatural(EBC_VM_STATE *State, UINT64 Address, UINT64 Value);
