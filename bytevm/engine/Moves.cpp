// MOV forms, MOVsnw/MOVsnd, MOVI/MOVIn/MOVREL, LOADSP and STORESP.
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/Decoding.h"
#include "bytevm/engine/VmMemory.h"

#define EBC_MOVE_SIZE_ROW(Opcode, Mnemonic, Executor, Layout, Size) Size,
static constexpr UINT8 MoveSize[64] = {EBC_OPCODE_LIST(EBC_MOVE_SIZE_ROW)};
#undef EBC_MOVE_SIZE_ROW

#define EBC_INDEX_WIDTH_ROW(Opcode, Mnemonic, Executor, Layout, Size) \
  (Layout == EbcLayoutMovD ? 4 : Layout == EbcLayoutMovQ ? 8 : 2),
static constexpr UINT8 MoveIndexBytes[64] = {EBC_OPCODE_LIST(EBC_INDEX_WIDTH_ROW)};
#undef EBC_INDEX_WIDTH_ROW

static inline __attribute__((always_inline)) INT64 DecodeIndexOfWidth(EBC_VM_STATE *State, UINT32 Offset,
                                                                      UINT32 Bytes) {
  if (Bytes == 2) {
    return DecodeIndex16(State, Offset);
  }
  return Bytes == 4 ? DecodeIndex32(State, Offset) : DecodeIndex64(State, Offset);
}

// Immediate of 2, 4 or 8 bytes at Offset, sign-extended.
static UINT64 FetchImmediate(EBC_VM_STATE *State, UINT32 Offset, UINT32 Bytes) {
  if (Bytes == 2) {
    return (UINT64)FetchCode16Signed(State, Offset);
  }
  return Bytes == 4 ? (UINT64)(INT64)(INT32)FetchCode32(State, Offset) : FetchCode64(State, Offset);
}

// Reads and writes of a size known only at run time, which only the general paths make:
// one copy of each.
static UINT64 EBC_GENERAL_PATH ReadSized(EBC_VM_STATE *State, UINT64 Address, UINT32 Size) {
  switch (Size) {
    case EBC_SIZE_8: return VmRead8(State, Address);
    case EBC_SIZE_16: return VmRead16(State, Address);
    case EBC_SIZE_32: return VmRead32(State, Address);
    case EBC_SIZE_64: return VmRead64(State, Address);
    default: return VmReadNatural(State, Address);
  }
}

static VOID EBC_GENERAL_PATH WriteSized(EBC_VM_STATE *State, UINT64 Address, UINT64 Value, UINT32 Size) {
  switch (Size) {
    case EBC_SIZE_8: VmWrite8(State, Address, Value); break;
    case EBC_SIZE_16: VmWrite16(State, Address, Value); break;
    case EBC_SIZE_32: VmWrite32(State, Address, Value); break;
    case EBC_SIZE_64: VmWrite64(State, Address, Value); break;
    default: VmWriteNatural(State, Address, Value); break;
  }
}

// The bits of a register that a move of Size to it keeps.
static constexpr UINT64 SizeMask(UINT32 Size) {
  return Size == EBC_SIZE_8 ? 0xFF : Size == EBC_SIZE_16 ? 0xFFFF : Size == EBC_SIZE_32 ? 0xFFFFFFFF : ~0ULL;
}

// The address bits that must be clear for one aligned access of Size.
static constexpr UINT64 Misalignment(UINT32 Size) { return Size == EBC_SIZE_NATURAL ? NATURAL_UNIT - 1 : Size - 1; }

static EFI_STATUS EncodingFault(EBC_VM_STATE *State) {
  RaiseVmException(EXCEPT_EBC_INSTRUCTION_ENCODING, SEVERITY_FATAL, State);
  return EFI_UNSUPPORTED;
}

// The memory accesses of a MOV with one 16-bit index, once its fields have been read, at
// any alignment: split as the general path splits them. Ip then moves past the index.
// Four arguments, all in registers, and an opaque status, so that its callers reach it
// by a jump and need no frame of their own.
static EFI_STATUS EBC_GENERAL_PATH MoveIndexedAnyAlignment(EBC_VM_STATE *State, UINT32 Head, UINT64 Address1,
                                                           UINT64 Value) {
  UINT32 Size = MoveSize[HeadOpcode(Head) & 0x3F];
  if ((Head & HEAD_OPERAND2_INDIRECT) != 0) {
    Value = ReadSized(State, Value, Size);
  }
  if ((Head & HEAD_OPERAND1_INDIRECT) != 0) {
    WriteSized(State, Address1, Value, Size);
  } else {
    State->R[HeadRegister1(Head)] = Value & SizeMask(Size);
  }
  State->Ip += 4;
  return OpaqueSuccess();
}

// MOV forms with an index or a memory operand.
static EFI_STATUS EBC_GENERAL_PATH MoveWithMemory(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  UINT32 Size = MoveSize[Opcode & 0x3F];
  UINT32 IndexBytes = MoveIndexBytes[Opcode & 0x3F];
  UINT32 Length = 2;
  INT64 Index1 = 0;
  INT64 Index2 = 0;
  if ((Opcode & OPCODE_MODIFIER_HIGH) != 0) {
    Index1 = DecodeIndexOfWidth(State, Length, IndexBytes);
    Length += IndexBytes;
  }
  if ((Opcode & OPCODE_MODIFIER_LOW) != 0) {
    Index2 = DecodeIndexOfWidth(State, Length, IndexBytes);
    Length += IndexBytes;
  }
  UINT64 Value = State->R[Operand2Register(Operands)] + (UINT64)Index2;
  if ((Operands & OPERAND1_INDIRECT) == 0 && (Opcode & OPCODE_MODIFIER_HIGH) != 0) {
    // An index on a direct destination: the source is read, nothing is stored.
    if ((Operands & OPERAND2_INDIRECT) != 0) {
      ReadSized(State, Value, Size);
    }
    return EncodingFault(State);
  }
  // The fields past the first four bytes first: the accesses neither raise nor read Ip.
  State->Ip = State->Ip + Length - 4;
  return MoveIndexedAnyAlignment(State, Head, State->R[Operand1Register(Operands)] + (UINT64)Index1, Value);
}

// One aligned access of Size bytes.
template <UINT32 Size>
static inline __attribute__((always_inline)) UINT64 LoadAligned(UINT64 Address) {
  return Size == EBC_SIZE_8    ? VmLoad8(Address)
         : Size == EBC_SIZE_16 ? VmLoad16(Address)
         : Size == EBC_SIZE_32 ? VmLoad32(Address)
                               : VmLoad64(Address);
}
template <UINT32 Size>
static inline __attribute__((always_inline)) VOID StoreAligned(UINT64 Address, UINT64 Value) {
  if (Size == EBC_SIZE_8) {
    VmStore8(Address, (UINT8)Value);
  } else if (Size == EBC_SIZE_16) {
    VmStore16(Address, (UINT16)Value);
  } else if (Size == EBC_SIZE_32) {
    VmStore32(Address, (UINT32)Value);
  } else {
    VmStore64(Address, Value);
  }
}

// The common indexed forms of a MOV of opcode Code with 16-bit indexes, at an even Ip so
// that no fetch raises: a register loaded from memory with an index (LOAD), memory with
// an index stored from a register (STORE), and a register set to another plus an index
// (OFFSET). The same steps as MoveWithMemory; an index of constant bytes only (w 0)
// needs no decoding, a positive one of width 1 a short one. Every call they make is their last
// step, so that they need no frame.
#define MOVE_FORM_FIELDS (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT)
#define MOVE_FORM_LOAD (HEAD_MODIFIER_LOW | HEAD_OPERAND2_INDIRECT)
#define MOVE_FORM_STORE (HEAD_MODIFIER_HIGH | HEAD_OPERAND1_INDIRECT)
#define MOVE_FORM_OFFSET HEAD_MODIFIER_LOW

// A 16-bit index with sign 0 and w 0 is its twelve constant bits: stack slots and other
// fixed offsets, which the fast paths add without decoding. Sign 0 and width 1, structure
// members, takes a short decoding.
#define INDEX16_NOT_CONSTANT INDEX16_SIGN_AND_WIDTH
#define INDEX16_SIGN 0x8000

// The steps of a MOV of Size in Form once its 16-bit index has been decoded, as
// MoveWithMemory takes them, for addresses aligned to the size; others go to
// MoveIndexedAnyAlignment. The form fixes the indirect bits, so that operand 2's
// register needs no mask.
template <UINT32 Size, UINT32 Form>
static inline __attribute__((always_inline)) EFI_STATUS MoveIndexedSteps(EBC_VM_STATE *State, UINT32 Head,
                                                                         UINT64 Index) {
  if (Form == MOVE_FORM_STORE) {
    UINT64 Address = State->R[HeadRegister1(Head)] + Index;
    if ((Address & Misalignment(Size)) != 0) {
      return MoveIndexedAnyAlignment(State, Head, Address, State->R[HeadRegister2(Head)]);
    }
    // Ip first, so that this path keeps an end of its own rather than a jump to the end
    // the other paths share. Operand 2's register read last, where Head is no longer
    // needed.
    State->Ip += 4;
    StoreAligned<Size>(Address, State->R[HeadRegister2OfDirect(Head)]);
    return EFI_SUCCESS;
  }
  if (Form == MOVE_FORM_LOAD) {
    UINT64 Address = *HeadRegister2OfIndirect(State, Head) + Index;
    if ((Address & Misalignment(Size)) != 0) {
      return MoveIndexedAnyAlignment(State, Head, 0, Address);
    }
    State->R[HeadRegister1(Head)] = LoadAligned<Size>(Address) & SizeMask(Size);
  } else {
    State->R[HeadRegister1(Head)] = (State->R[HeadRegister2OfDirect(Head)] + Index) & SizeMask(Size);
  }
  State->Ip += 4;
  return EFI_SUCCESS;
}

// The indexed forms above with an index the fast paths do not decode, as they fetched it:
// one path for every size and form, as the unaligned accesses take it. The index belongs
// to operand 2 when opcode bit 6 announces it.
static EFI_STATUS EBC_GENERAL_PATH MoveOtherIndex(EBC_VM_STATE *State, UINT32 Head, UINT64 Raw) {
  UINT64 Index = (UINT64)DecodeNaturalIndex16((UINT32)Raw);
  UINT64 Value = State->R[HeadRegister2(Head)];
  UINT64 Address1 = State->R[HeadRegister1(Head)];
  if ((Head & HEAD_MODIFIER_LOW) != 0) {
    Value += Index;
  } else {
    Address1 += Index;
  }
  return MoveIndexedAnyAlignment(State, Head, Address1, Value);
}

template <UINT8 Code, UINT32 Form>
static inline __attribute__((always_inline)) EFI_STATUS MoveIndexed(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  constexpr UINT32 Size = MoveSize[Code];
  UINT64 Index = VmFetch16(Ip + 2);
  if ((Index & INDEX16_NOT_CONSTANT) != 0) {
    // Opaque: sharing the masked bits with the test above, the compiler would keep them
    // in a register of their own, which costs the constant indexes an instruction.
    __asm__("" : "+r"(Index));
    if ((Index & INDEX16_SIGN_AND_WIDTH) == INDEX16_POSITIVE_WIDTH_1) {
      Index = (UINT64)DecodePositiveIndex16Width1((UINT32)Index);
    } else if (Form == MOVE_FORM_OFFSET && (Index & INDEX16_SIGN_AND_WIDTH) == INDEX16_SIGN) {
      // Sign set and w 0, which compilers give decrements and frame sizes.
      Index = 0 - (Index & 0xFFF);
    } else if (Form == MOVE_FORM_OFFSET &&
               (Index & INDEX16_SIGN_AND_WIDTH) == (INDEX16_SIGN | INDEX16_POSITIVE_WIDTH_1)) {
      // Sign set and w 1, which compilers give steps back over structures.
      Index = 0 - (UINT64)DecodePositiveIndex16Width1((UINT32)Index & ~INDEX16_SIGN);
    } else {
      return MoveOtherIndex(State, Head, Index);
    }
  }
  return MoveIndexedSteps<Size, Form>(State, Head, Index);
}

// MOVqw and MOVqd, which take the two forms below.
#define MOVE_QUAD_WORD 0x20
#define MOVE_QUAD_DOUBLE 0x24

// A MOVqw from memory to memory with two 16-bit indexes, as fetched (index 1 in bits 0 to
// 15 of Raws, index 2 above), and any index or alignment: the steps of MoveWithMemory.
static EFI_STATUS EBC_GENERAL_PATH MoveTwoIndexes(EBC_VM_STATE *State, UINT32 Head, UINT64 Raws) {
  UINT64 Address1 = State->R[HeadRegister1(Head)] + (UINT64)DecodeNaturalIndex16((UINT32)Raws & 0xFFFF);
  UINT64 Address2 = State->R[HeadRegister2(Head)] + (UINT64)DecodeNaturalIndex16((UINT32)(Raws >> 16));
  // The second index first: the accesses neither raise nor read Ip.
  State->Ip += 2;
  return MoveIndexedAnyAlignment(State, Head, Address1, Address2);
}

// MOVqw @R1(index), @R2(index), the form compilers give a copy between stack slots, at an
// even Ip: with indexes of constant bytes only and aligned addresses, one load and one
// store; else the general steps, with the indexes as fetched.
static inline __attribute__((always_inline)) EFI_STATUS MoveQuadMemoryToMemory(EBC_VM_STATE *State, UINT32 Head,
                                                                               UINT64 Ip) {
  UINT64 Raw1 = VmFetch16(Ip + 2);
  UINT64 Raw2 = VmFetch16(Ip + 4);
  UINT64 Address1 = State->R[HeadRegister1(Head)] + Raw1;
  UINT64 Address2 = *HeadRegister2OfIndirect(State, Head) + Raw2;
  if (((Raw1 | Raw2) & INDEX16_NOT_CONSTANT) != 0 || ((Address1 | Address2) & 7) != 0) {
    return MoveTwoIndexes(State, Head, Raw1 | Raw2 << 16);
  }
  VmStore64(Address1, VmLoad64(Address2));
  State->Ip += 6;
  return EFI_SUCCESS;
}

// A 32-bit index on operand 2 with sign 0 and w 0 is its 28 constant bits.
#define INDEX32_SIGN_AND_WIDTH 0xF0000000U

// MOVqd R1, R2(index), the form compilers give the addition of a constant beyond 16 bits,
// as fetched: any index.
static EFI_STATUS EBC_GENERAL_PATH MoveOffsetOtherIndex32(EBC_VM_STATE *State, UINT32 Head, UINT64 Raw) {
  State->R[HeadRegister1(Head)] = State->R[HeadRegister2(Head)] + (UINT64)DecodeNaturalIndex(Raw, 32);
  State->Ip += 6;
  return OpaqueSuccess();
}

// MOVqd R1, R2(index) at an even Ip, whose 32-bit field is read in the pieces FetchCode32
// reads, none of which raises there.
static inline __attribute__((always_inline)) EFI_STATUS MoveQuadOffset32(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT64 Raw = FetchCode32AfterHead(Ip);
  if ((Raw & INDEX32_SIGN_AND_WIDTH) != 0) {
    return MoveOffsetOtherIndex32(State, Head, Raw);
  }
  State->R[HeadRegister1(Head)] = State->R[HeadRegister2OfDirect(Head)] + Raw;
  State->Ip += 6;
  return EFI_SUCCESS;
}

// The memory operands of a MOV of opcode Code without fields, in Form, each on its own
// path, at addresses aligned to the size; the others take the general path.
template <UINT8 Code, UINT32 Form>
static inline __attribute__((always_inline)) EFI_STATUS MoveUnindexed(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  constexpr UINT32 Size = MoveSize[Code];
  if (Form == HEAD_OPERAND2_INDIRECT) {
    UINT64 Address = *HeadRegister2OfIndirect(State, Head);
    if ((Address & Misalignment(Size)) != 0) {
      [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
    }
    State->R[HeadRegister1(Head)] = LoadAligned<Size>(Address) & SizeMask(Size);
  } else if (Form == HEAD_OPERAND1_INDIRECT) {
    UINT64 Address = State->R[HeadRegister1(Head)];
    if ((Address & Misalignment(Size)) != 0) {
      [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
    }
    StoreAligned<Size>(Address, State->R[HeadRegister2OfDirect(Head)]);
  } else {
    UINT64 Address1 = State->R[HeadRegister1(Head)];
    UINT64 Address2 = *HeadRegister2OfIndirect(State, Head);
    if (((Address1 | Address2) & Misalignment(Size)) != 0) {
      [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
    }
    StoreAligned<Size>(Address1, LoadAligned<Size>(Address2));
  }
  State->Ip += 2;
  return EFI_SUCCESS;
}

// One instance per MOV opcode Code. Register to register, the common case, memory
// operands without an index at addresses aligned to the size, and the common indexed
// forms need no call; the others tail-call the general path.
template <UINT8 Code>
EFI_STATUS DoMov(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  constexpr UINT32 Size = MoveSize[Code];
  constexpr UINT32 Fields = HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW;
  UINT32 Form = Head & MOVE_FORM_FIELDS;
  if (Form == 0) {
    State->R[HeadRegister1(Head)] = State->R[HeadRegister2OfDirect(Head)] & SizeMask(Size);
    State->Ip += 2;
    return EFI_SUCCESS;
  }
  // Opaque from here on: knowing the few bits Form can have, the compiler would narrow
  // one of the comparisons below and widen Form again for the others.
  __asm__("" : "+r"(Form));
  // Natural-size moves are pointer loads and stores, most often through a register
  // without an index: those forms first. The others take the indexed forms in the order
  // of their frequency in compiled code, then those without fields.
  if (Size == EBC_SIZE_NATURAL && Form == HEAD_OPERAND2_INDIRECT) {
    [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND2_INDIRECT>(State, Head, Ip);
  }
  if (Size == EBC_SIZE_NATURAL && Form == HEAD_OPERAND1_INDIRECT) {
    [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND1_INDIRECT>(State, Head, Ip);
  }
  if (MoveIndexBytes[Code] == 2 && __builtin_expect(Form == MOVE_FORM_LOAD, 1)) {
    if (!IpIsOdd(Ip)) {
      return MoveIndexed<Code, MOVE_FORM_LOAD>(State, Head, Ip);
    }
    [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
  }
  // Compilers step pointers and counters with the offset form of the 64-bit and natural
  // moves, as often as they store: for those the offset form before the store.
  constexpr BOOLEAN OffsetBeforeStore = Size == EBC_SIZE_64 || Size == EBC_SIZE_NATURAL;
  if (MoveIndexBytes[Code] == 2 && OffsetBeforeStore && __builtin_expect(Form == MOVE_FORM_OFFSET, 1)) {
    if (!IpIsOdd(Ip)) {
      return MoveIndexed<Code, MOVE_FORM_OFFSET>(State, Head, Ip);
    }
    [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
  }
  if (MoveIndexBytes[Code] == 2 && __builtin_expect(Form == MOVE_FORM_STORE, 1)) {
    if (!IpIsOdd(Ip)) {
      return MoveIndexed<Code, MOVE_FORM_STORE>(State, Head, Ip);
    }
    [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
  }
  // The narrower moves load through a pointer without an index (the bytes of a string,
  // the words of a table) more often than they take the forms below: that load next.
  if (!OffsetBeforeStore && Form == HEAD_OPERAND2_INDIRECT) {
    [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND2_INDIRECT>(State, Head, Ip);
  }
  if ((Head & Fields) != 0) {
    if (MoveIndexBytes[Code] == 2 && !OffsetBeforeStore && Form == MOVE_FORM_OFFSET && !IpIsOdd(Ip)) {
      return MoveIndexed<Code, MOVE_FORM_OFFSET>(State, Head, Ip);
    }
    if (Code == MOVE_QUAD_WORD && Form == MOVE_FORM_FIELDS && !IpIsOdd(Ip)) {
      return MoveQuadMemoryToMemory(State, Head, Ip);
    }
    if (Code == MOVE_QUAD_DOUBLE && Form == MOVE_FORM_OFFSET && !IpIsOdd(Ip)) {
      return MoveQuadOffset32(State, Head, Ip);
    }
    [[clang::musttail]] return MoveWithMemory(State, Head, Ip);
  }
  if (Form == HEAD_OPERAND2_INDIRECT) {
    [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND2_INDIRECT>(State, Head, Ip);
  }
  if (Form == HEAD_OPERAND1_INDIRECT) {
    [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND1_INDIRECT>(State, Head, Ip);
  }
  [[clang::musttail]] return MoveUnindexed<Code, HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT>(State, Head, Ip);
}

#define EBC_MOVE_INSTANCE(Opcode, Mnemonic, Executor, Layout, Size) \
  template EFI_STATUS Executor(EBC_VM_STATE *State, UINT32, UINT64);
EBC_MOVE_LIST(EBC_MOVE_INSTANCE)
#undef EBC_MOVE_INSTANCE

// MOVsnw and MOVsnd: natural-size moves whose operand 2 field is a natural index for an
// indirect source and a signed immediate for a direct one.
static EFI_STATUS EBC_GENERAL_PATH MoveSignedNatural(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands,
                                                     UINT32 FieldBytes) {
  UINT32 Length = 2;
  INT64 Index1 = 0;
  if ((Opcode & OPCODE_MODIFIER_HIGH) != 0) {
    if ((Operands & OPERAND1_INDIRECT) == 0) {
      return EncodingFault(State);
    }
    Index1 = DecodeIndexOfWidth(State, Length, FieldBytes);
    Length += FieldBytes;
  }
  UINT64 Field = 0;
  if ((Opcode & OPCODE_MODIFIER_LOW) != 0) {
    Field = (Operands & OPERAND2_INDIRECT) != 0 ? (UINT64)DecodeIndexOfWidth(State, Length, FieldBytes)
                                                : FetchImmediate(State, Length, FieldBytes);
    Length += FieldBytes;
  }
  UINT64 Value = State->R[Operand2Register(Operands)] + Field;
  if ((Operands & OPERAND2_INDIRECT) != 0) {
    Value = VmReadNatural(State, Value);
  }
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    VmWriteNatural(State, State->R[Operand1Register(Operands)] + (UINT64)Index1, Value);
  } else {
    State->R[Operand1Register(Operands)] = Value;
  }
  State->Ip += Length;
  return EFI_SUCCESS;
}

EFI_STATUS DoMovsnw(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return MoveSignedNatural(State, Opcode, Operands, 2);
}

EFI_STATUS DoMovsnd(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return MoveSignedNatural(State, Opcode, Operands, 4);
}

enum IMMEDIATE_KIND { ImmediateValue, ImmediateNatural, ImmediateRelative };

// Operand bit 6 of MOVI, MOVIn and MOVREL: a 16-bit index for the destination follows.
#define MOVE_IMMEDIATE_INDEX 0x40

// MOVI, MOVIn and MOVREL. Opcode bits 7-6 give the immediate width (00 is invalid);
// operand bit 6 announces a 16-bit index for an indirect destination.
static EFI_STATUS EBC_GENERAL_PATH MoveImmediate(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands,
                                                 IMMEDIATE_KIND Kind) {
  BOOLEAN HasIndex = (Operands & MOVE_IMMEDIATE_INDEX) != 0;
  UINT32 Length = 2;
  INT64 Index = 0;
  if (HasIndex) {
    Index = DecodeIndex16(State, 2);
    Length = 4;
  }
  UINT32 WidthCode = Opcode >> 6;
  if (WidthCode == 0) {
    return EncodingFault(State);
  }
  UINT32 ImmediateBytes = 1U << WidthCode;
  UINT64 Value;
  if (Kind == ImmediateNatural) {
    Value = (UINT64)DecodeIndexOfWidth(State, Length, ImmediateBytes);
  } else {
    Value = FetchImmediate(State, Length, ImmediateBytes);
  }
  Length += ImmediateBytes;
  if (Kind == ImmediateRelative) {
    Value += State->Ip + Length;
  }
  UINT32 Size = Kind == ImmediateValue ? 1U << ((Operands >> 4) & 3) : EBC_SIZE_NATURAL;
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    WriteSized(State, State->R[Operand1Register(Operands)] + (UINT64)Index, Value, Size);
  } else if (HasIndex) {
    return EncodingFault(State);
  } else {
    State->R[Operand1Register(Operands)] = Value & SizeMask(Size);
  }
  State->Ip += Length;
  return EFI_SUCCESS;
}

// The bits of a register that a MOVI to it keeps, by move width (operand bits 4 and 5).
static const UINT64 MoviRegisterMask[4] = {SizeMask(EBC_SIZE_8), SizeMask(EBC_SIZE_16), SizeMask(EBC_SIZE_32),
                                           SizeMask(EBC_SIZE_64)};

// A register destination without an index and a 16- or 32-bit immediate at an even Ip,
// whose fetch cannot raise, runs here; every other form goes to the general path.
// MOVIqw to a register: a 64-bit move of a 16-bit immediate, the form compilers give most
// constants.
#define MOVI_FAST_FIELDS \
  (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | HEAD_OPERAND1_INDIRECT | (MOVE_IMMEDIATE_INDEX | 0x30) << 8)
#define MOVI_FAST_FORM (HEAD_MODIFIER_LOW | 0x30 << 8)

EFI_STATUS DoMovi(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & MOVI_FAST_FIELDS) == MOVI_FAST_FORM && !IpIsOdd(Ip)) {
    State->R[HeadRegister1(Head)] = (UINT64)(INT64)(INT16)VmFetch16(Ip + 2);
    State->Ip += 4;
    return EFI_SUCCESS;
  }
  if ((Head & (HEAD_OPERAND1_INDIRECT | MOVE_IMMEDIATE_INDEX << 8)) == 0 && !IpIsOdd(Ip)) {
    UINT64 *Register1 = &State->R[HeadRegister1(Head)];
    UINT64 Mask = MoviRegisterMask[(Head >> 12) & 3];
    if ((Head & (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW)) == HEAD_MODIFIER_LOW) {
      *Register1 = (UINT64)(INT64)(INT16)VmFetch16(Ip + 2) & Mask;
      State->Ip += 4;
      return EFI_SUCCESS;
    }
    if ((Head & (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW)) == HEAD_MODIFIER_HIGH) {
      *Register1 = (UINT64)(INT64)(INT32)FetchCode32AfterHead(Ip) & Mask;
      State->Ip += 6;
      return EFI_SUCCESS;
    }
  }
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return MoveImmediate(State, Opcode, Operands, ImmediateValue);
}

EFI_STATUS DoMovin(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return MoveImmediate(State, Opcode, Operands, ImmediateNatural);
}

// A register destination without an index and a 32-bit offset at an even Ip, the form
// compilers give addresses of their data, runs here; every other form goes to the
// general path.
EFI_STATUS DoMovrel(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | HEAD_OPERAND1_INDIRECT | MOVE_IMMEDIATE_INDEX << 8)) ==
          HEAD_MODIFIER_HIGH &&
      !IpIsOdd(Ip)) {
    State->R[HeadRegister1(Head)] = Ip + 6 + (UINT64)(INT64)(INT32)FetchCode32AfterHead(Ip);
    State->Ip += 6;
    return EFI_SUCCESS;
  }
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return MoveImmediate(State, Opcode, Operands, ImmediateRelative);
}

// Dedicated registers of LOADSP and STORESP.
#define DEDICATED_FLAGS 0
#define DEDICATED_IP 1
// Only the condition and single-step bits move between Flags and a general register.
#define FLAGS_LOADABLE (FLAGS_CONDITION | FLAGS_SINGLE_STEP)

static EFI_STATUS EncodingWarning(EBC_VM_STATE *State) {
  RaiseVmException(EXCEPT_EBC_INSTRUCTION_ENCODING, SEVERITY_WARNING, State);
  State->Ip += 2;
  return EFI_UNSUPPORTED;
}

EFI_STATUS DoLoadsp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Operands = HeadOperands(Head);
  if (Operand1Register(Operands) != DEDICATED_FLAGS) {
    return EncodingWarning(State);
  }
  SetVmFlags(State, (State->Flags & ~FLAGS_LOADABLE) | (State->R[Operand2Register(Operands)] & FLAGS_LOADABLE));
  State->Ip += 2;
  return EFI_SUCCESS;
}

EFI_STATUS DoStoresp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Operands = HeadOperands(Head);
  switch (Operand2Register(Operands)) {
    case DEDICATED_FLAGS: State->R[Operand1Register(Operands)] = State->Flags & FLAGS_LOADABLE; break;
    case DEDICATED_IP: State->R[Operand1Register(Operands)] = State->Ip + 2; break;
    default: return EncodingWarning(State);
  }
  State->Ip += 2;
  return EFI_SUCCESS;
}
