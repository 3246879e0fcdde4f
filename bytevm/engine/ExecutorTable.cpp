#include "bytevm/engine/Executors.h"

#define EBC_EXECUTOR_ROW(Opcode, Mnemonic, Executor, Layout, Size) Executor,
const EBC_EXECUTOR ExecutorTable[64] = {EBC_OPCODE_LIST(EBC_EXECUTOR_ROW)};
#undef EBC_EXECUTOR_ROW

// The list must give the opcodes in order, so that a row's position is its opcode.
#define EBC_OPCODE_ROW(Opcode, Mnemonic, Executor, Layout, Size) Opcode,
static constexpr UINT8 ListedOpcodes[] = {EBC_OPCODE_LIST(EBC_OPCODE_ROW)};
#undef EBC_OPCODE_ROW
static_assert(ARRAY_SIZE(ListedOpcodes) == 64);
static constexpr BOOLEAN OpcodesInOrder() {
  for (UINT32 Index = 0; Index < ARRAY_SIZE(ListedOpcodes); Index++) {
    if (ListedOpcodes[Index] != Index) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(OpcodesInOrder(), "opcode list out of order");
