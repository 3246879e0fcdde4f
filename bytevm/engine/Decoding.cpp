#include "bytevm/engine/Decoding.h"
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemory.h"

// Only the general paths decode fields by their offset from Ip: built for size, sharing
// one copy of each decoder.

INT64 EBC_GENERAL_PATH DecodeIndex16(EBC_VM_STATE *State, UINT32 Offset) {
  return DecodeNaturalIndex16(FetchCode16(State, Offset));
}

INT64 EBC_GENERAL_PATH DecodeIndex32(EBC_VM_STATE *State, UINT32 Offset) {
  return DecodeNaturalIndex(FetchCode32(State, Offset), 32);
}

INT64 EBC_GENERAL_PATH DecodeIndex64(EBC_VM_STATE *State, UINT32 Offset) {
  return DecodeNaturalIndex(FetchCode64(State, Offset), 64);
}
