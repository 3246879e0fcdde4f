// The EBC opcode map: one row per opcode 0x00 to 0x3F. The executor table, the test
// encoder and any disassembler expand this list, so an opcode's facts live only here.
//
// EBC_OPCODE_LIST(X) calls X(Opcode, Mnemonic, Executor, Layout, Size) for each row:
//   Mnemonic  the assembler name of the opcode (for CMP and CMPI the condition is part of it);
//   Executor  the function that runs it, or EBC_NO_EXECUTOR for an empty entry;
//   Layout    an EBC_LAYOUT value: which fields follow the opcode and operand bytes;
//   Size      the size of the value a MOV form moves (EBC_SIZE_*), 0 for every other row.
// Empty rows carry the mnemonic Empty<hex>.
#pragma once

enum EBC_LAYOUT {
  EbcLayoutNone,      // no executor
  EbcLayoutBreak,     // operand byte is the break code
  EbcLayoutJmp,       // register, 32-bit field or 64-bit immediate
  EbcLayoutJmp8,      // operand byte is a signed offset in 2-byte units
  EbcLayoutCall,      // as JMP, with the native-call bit
  EbcLayoutRet,       // operand byte not examined
  EbcLayoutCmp,       // register, register with an optional 16-bit field
  EbcLayoutDataOp,    // as CMP, operand 1 may be indirect
  EbcLayoutMovW,      // two operands, optional 16-bit index per operand
  EbcLayoutMovD,      // two operands, optional 32-bit index per operand
  EbcLayoutMovQ,      // two operands, optional 64-bit index per operand
  EbcLayoutMovsnW,    // natural move, 16-bit fields
  EbcLayoutMovsnD,    // natural move, 32-bit fields
  EbcLayoutLoadsp,    // dedicated register from a general register
  EbcLayoutStoresp,   // general register from a dedicated register
  EbcLayoutPushPop,   // one operand, optional 16-bit field, 32 or 64 bits
  EbcLayoutPushPopN,  // one operand, optional 16-bit field, natural size
  EbcLayoutCmpi,      // one operand with optional 16-bit index, 16- or 32-bit immediate
  EbcLayoutMovi,      // one operand with optional 16-bit index, 16/32/64-bit immediate
  EbcLayoutMovin,     // as MOVI, the immediate is a natural index
  EbcLayoutMovrel,    // as MOVI, the immediate is relative to the next instruction
};

#define EBC_SIZE_8 1
#define EBC_SIZE_16 2
#define EBC_SIZE_32 4
#define EBC_SIZE_64 8
#define EBC_SIZE_NATURAL 16  // NATURAL_UNIT bytes, moved with the natural-size access

// MOV forms (0x1D to 0x24, 0x28, 0x32 and 0x33): one executor instance per form.
#define EBC_MOVE_LIST_BYTE_TO_QUAD(X) \
  X(0x1D, MOVbw, DoMov<0x1D>, EbcLayoutMovW, EBC_SIZE_8) \
  X(0x1E, MOVww, DoMov<0x1E>, EbcLayoutMovW, EBC_SIZE_16) \
  X(0x1F, MOVdw, DoMov<0x1F>, EbcLayoutMovW, EBC_SIZE_32) \
  X(0x20, MOVqw, DoMov<0x20>, EbcLayoutMovW, EBC_SIZE_64) \
  X(0x21, MOVbd, DoMov<0x21>, EbcLayoutMovD, EBC_SIZE_8) \
  X(0x22, MOVwd, DoMov<0x22>, EbcLayoutMovD, EBC_SIZE_16) \
  X(0x23, MOVdd, DoMov<0x23>, EbcLayoutMovD, EBC_SIZE_32) \
  X(0x24, MOVqd, DoMov<0x24>, EbcLayoutMovD, EBC_SIZE_64)
#define EBC_MOVE_LIST_QUAD_QUAD(X) X(0x28, MOVqq, DoMov<0x28>, EbcLayoutMovQ, EBC_SIZE_64)
#define EBC_MOVE_LIST_NATURAL(X) \
  X(0x32, MOVnw, DoMov<0x32>, EbcLayoutMovW, EBC_SIZE_NATURAL) \
  X(0x33, MOVnd, DoMov<0x33>, EbcLayoutMovD, EBC_SIZE_NATURAL)
#define EBC_MOVE_LIST(X) EBC_MOVE_LIST_BYTE_TO_QUAD(X) EBC_MOVE_LIST_QUAD_QUAD(X) EBC_MOVE_LIST_NATURAL(X)

// CMP (0x05 to 0x09) and CMPI (0x2D to 0x31): one executor instance per condition.
#define EBC_COMPARE_LIST_LOW(X) \
  X(0x05, CMPeq, DoCmp<0x05>, EbcLayoutCmp, 0) \
  X(0x06, CMPlte, DoCmp<0x06>, EbcLayoutCmp, 0) \
  X(0x07, CMPgte, DoCmp<0x07>, EbcLayoutCmp, 0) \
  X(0x08, CMPulte, DoCmp<0x08>, EbcLayoutCmp, 0) \
  X(0x09, CMPugte, DoCmp<0x09>, EbcLayoutCmp, 0)
#define EBC_COMPARE_LIST_HIGH(X) \
  X(0x2D, CMPIeq, DoCmpi<0x2D>, EbcLayoutCmpi, 0) \
  X(0x2E, CMPIlte, DoCmpi<0x2E>, EbcLayoutCmpi, 0) \
  X(0x2F, CMPIgte, DoCmpi<0x2F>, EbcLayoutCmpi, 0) \
  X(0x30, CMPIulte, DoCmpi<0x30>, EbcLayoutCmpi, 0) \
  X(0x31, CMPIugte, DoCmpi<0x31>, EbcLayoutCmpi, 0)
#define EBC_COMPARE_LIST(X) EBC_COMPARE_LIST_LOW(X) EBC_COMPARE_LIST_HIGH(X)

// The data operations NOT to EXTNDD: each opcode has its own instance of the signed or
// unsigned data-operation executor.
#define EBC_DATA_OP_LIST(X) \
  X(0x0A, NOT, DoDataOpUnsigned<0x0A>, EbcLayoutDataOp, 0) \
  X(0x0B, NEG, DoDataOpSigned<0x0B>, EbcLayoutDataOp, 0) \
  X(0x0C, ADD, DoDataOpSigned<0x0C>, EbcLayoutDataOp, 0) \
  X(0x0D, SUB, DoDataOpSigned<0x0D>, EbcLayoutDataOp, 0) \
  X(0x0E, MUL, DoDataOpSigned<0x0E>, EbcLayoutDataOp, 0) \
  X(0x0F, MULU, DoDataOpUnsigned<0x0F>, EbcLayoutDataOp, 0) \
  X(0x10, DIV, DoDataOpSigned<0x10>, EbcLayoutDataOp, 0) \
  X(0x11, DIVU, DoDataOpUnsigned<0x11>, EbcLayoutDataOp, 0) \
  X(0x12, MOD, DoDataOpSigned<0x12>, EbcLayoutDataOp, 0) \
  X(0x13, MODU, DoDataOpUnsigned<0x13>, EbcLayoutDataOp, 0) \
  X(0x14, AND, DoDataOpUnsigned<0x14>, EbcLayoutDataOp, 0) \
  X(0x15, OR, DoDataOpUnsigned<0x15>, EbcLayoutDataOp, 0) \
  X(0x16, XOR, DoDataOpUnsigned<0x16>, EbcLayoutDataOp, 0) \
  X(0x17, SHL, DoDataOpUnsigned<0x17>, EbcLayoutDataOp, 0) \
  X(0x18, SHR, DoDataOpUnsigned<0x18>, EbcLayoutDataOp, 0) \
  X(0x19, ASHR, DoDataOpSigned<0x19>, EbcLayoutDataOp, 0) \
  X(0x1A, EXTNDB, DoDataOpUnsigned<0x1A>, EbcLayoutDataOp, 0) \
  X(0x1B, EXTNDW, DoDataOpUnsigned<0x1B>, EbcLayoutDataOp, 0) \
  X(0x1C, EXTNDD, DoDataOpUnsigned<0x1C>, EbcLayoutDataOp, 0)

#define EBC_OPCODE_LIST(X) \
  X(0x00, BREAK, DoBreak, EbcLayoutBreak, 0) \
  X(0x01, JMP, DoJmp, EbcLayoutJmp, 0) \
  X(0x02, JMP8, DoJmp8, EbcLayoutJmp8, 0) \
  X(0x03, CALL, DoCall, EbcLayoutCall, 0) \
  X(0x04, RET, DoRet, EbcLayoutRet, 0) \
  EBC_COMPARE_LIST_LOW(X) \
  EBC_DATA_OP_LIST(X) \
  EBC_MOVE_LIST_BYTE_TO_QUAD(X) \
  X(0x25, MOVsnw, DoMovsnw, EbcLayoutMovsnW, 0) \
  X(0x26, MOVsnd, DoMovsnd, EbcLayoutMovsnD, 0) \
  X(0x27, Empty27, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  EBC_MOVE_LIST_QUAD_QUAD(X) \
  X(0x29, LOADSP, DoLoadsp, EbcLayoutLoadsp, 0) \
  X(0x2A, STORESP, DoStoresp, EbcLayoutStoresp, 0) \
  X(0x2B, PUSH, DoPush, EbcLayoutPushPop, 0) \
  X(0x2C, POP, DoPop, EbcLayoutPushPop, 0) \
  EBC_COMPARE_LIST_HIGH(X) \
  EBC_MOVE_LIST_NATURAL(X) \
  X(0x34, Empty34, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x35, PUSHn, DoPushn, EbcLayoutPushPopN, 0) \
  X(0x36, POPn, DoPopn, EbcLayoutPushPopN, 0) \
  X(0x37, MOVI, DoMovi, EbcLayoutMovi, 0) \
  X(0x38, MOVIn, DoMovin, EbcLayoutMovin, 0) \
  X(0x39, MOVREL, DoMovrel, EbcLayoutMovrel, 0) \
  X(0x3A, Empty3A, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x3B, Empty3B, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x3C, Empty3C, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x3D, Empty3D, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x3E, Empty3E, EBC_NO_EXECUTOR, EbcLayoutNone, 0) \
  X(0x3F, Empty3F, EBC_NO_EXECUTOR, EbcLayoutNone, 0)

#define EBC_OPCODE_COUNT_ROW(Opcode, Mnemonic, Executor, Layout, Size) +1
static_assert((0 EBC_OPCODE_LIST(EBC_OPCODE_COUNT_ROW)) == 64, "the opcode map has one row per 6-bit opcode");
#undef EBC_OPCODE_COUNT_ROW
