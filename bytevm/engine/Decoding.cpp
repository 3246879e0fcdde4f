/*
 * Fetches a raw index from the instruction's code and decodes it to a signed displacement.
 */
#include "bytevm/engine/Decoding.h"
#include "bytevm/engine/VmMemory.h"

INT64 DecodeIndex16(EBC_VM_STATE *State, UINT32 Offset) { return DecodeNaturalIndex16(FetchCode16(State, Offset)); }

INT64 DecodeIndex32(EBC_VM_STATE *State, UINT32 Offset) { return DecodeNaturalIndex(FetchCode32(State, Offset), 32); }

// At width 64 the final sign extension changes nothing.
INT64 DecodeIndex64(EBC_VM_STATE *State, UINT32 Offset) { return DecodeNaturalIndex(FetchCode64(State, Offset), 64); }
