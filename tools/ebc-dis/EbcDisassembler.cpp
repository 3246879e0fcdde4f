/*
 * Turns the bytes at an address into one Instruction: its text, its length, its effect on control
 * flow and, where the bytes fix it, its target. Both Decode functions end in a Decoder made for
 * that one call, whose Run fetches the opcode, the operand byte and then the rest as the layout
 * demands. Run refuses what the VM would refuse, hides the bits the VM ignores, and hands over to
 * a method for the layout, which fills in mnemonic and operands. These methods read the bytes
 * gathered in the shared result, so fetching and refusing must come first.
 */
#include "tools/ebc-dis/EbcDisassembler.h"

#include <cstdio>

#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-natural/NaturalIndex.h"

namespace ebcdis {
namespace {

struct Row {
  const char *Name;
  EBC_LAYOUT Layout;
};

// Flipping the sign bit and subtracting it again extends the value: for 16 bits, 0xFFF8 becomes
// 0x7FF8, and less 0x8000 that is -8. Bits above the field are masked off first. Bits must be at
// least 1.
int64_t SignExtend(uint64_t Value, unsigned Bits) {
  if (Bits >= 64) return static_cast<int64_t>(Value);
  uint64_t Sign = 1ULL << (Bits - 1);
  Value &= (Sign << 1) - 1;
  return static_cast<int64_t>((Value ^ Sign) - Sign);
}

char WidthLetter(unsigned Bits) { return Bits == 8 ? 'b' : Bits == 16 ? 'w' : Bits == 32 ? 'd' : 'q'; }

// An immediate of Bits bits as the VM sign-extends it, but for a 64-bit one far below
// zero (a status code, an address), which reads better as the unsigned number that the
// field holds too.
std::string FormatImmediate(uint64_t Raw, unsigned Bits) {
  int64_t Signed = SignExtend(Raw, Bits);
  // The limit itself still prints signed, as -0x10000. A status such as 0x8000000000000015 lies
  // far below it and prints as hexadecimal.
  if (Bits < 64 || Signed >= -0x10000) return FormatNumber(Signed);
  return FormatHex(Raw);
}

// The assembler takes a MOVI value that fits the move as a signed or an unsigned number.
bool FitsMove(int64_t Value, unsigned MoveBits) {
  // For a byte move this accepts -128 to 255, the signed and unsigned ranges joined.
  return MoveBits >= 64 || (Value >= -(int64_t{1} << (MoveBits - 1)) && Value < (int64_t{1} << MoveBits));
}

std::string FormatByte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof(Text), "0x%02X", Value);
  return Text;
}

// The mask lets callers pass the operand byte, or that byte shifted right by 4, with the indirect
// bit still in it.
std::string Register(unsigned Number, bool Indirect) { return (Indirect ? "@R" : "R") + std::to_string(Number & 7); }

class Decoder {
 public:
  // Read and Namer are kept as references, so both must outlive the Decoder; Decode runs it within
  // the same expression.
  Decoder(uint64_t Address, const MemoryReader &Read, const AddressNamer &Namer) : Read(Read), Namer(Namer) {
    I.Address = Address;
    // The longest instruction is a MOV with two 8-byte indexes: 2 + 8 + 8 bytes.
    I.Bytes.reserve(18);
  }

  Instruction Run();

 private:
  // Reads the instruction's bytes up to Length; false (and a truncated, invalid result)
  // when they cannot all be read.
  bool Fetch(unsigned Length);
  uint64_t Field(unsigned Offset, unsigned Size) const {
    uint64_t Value = 0;
    // Fields are little-endian and need no alignment: bytes 34 12 give 0x1234. The bytes must have
    // been fetched already, as nothing here checks the range.
    for (unsigned Byte = 0; Byte < Size; Byte++) Value |= static_cast<uint64_t>(I.Bytes[Offset + Byte]) << (8 * Byte);
    return Value;
  }
  // A natural index field of Bits bits at Offset, as "(+n,+c)".
  std::string Index(unsigned Offset, unsigned Bits);
  std::string Relative(uint64_t Target);
  std::string Absolute64(unsigned Offset);
  // Bits that the instruction does not use but no source line sets.
  void Unused(bool Set, const char *What) {
    if (Set) NotCanonical(What);
  }
  void NotCanonical(const std::string &What) {
    I.Canonical = false;
    // The first reason stays; a later one does not replace it.
    if (I.Note.empty()) I.Note = What;
  }
  // Bytes the VM refuses; they cover Length bytes, or fewer at the end of memory.
  Instruction Invalid(unsigned Length, const std::string &Why);

  void Jump();
  void Jump8();
  void Call();
  void TwoOperands(const Row &R, bool IsCompare);
  void Move(const Row &R, unsigned Width);
  void MoveNatural(const Row &R, unsigned Width);
  void Stack(const Row &R, bool Sized);
  void CompareImmediate(const Row &R);
  void ImmediateMove(EBC_LAYOUT Layout);
  // JMP32 and CALL32: register, indirect register with a 32-bit index, register plus a
  // 32-bit immediate, or the immediate alone (register field 0) as a target.
  std::string Field32Operand(bool HasField, bool RelativeBit);

  const MemoryReader &Read;
  const AddressNamer &Namer;
  Instruction I;
  bool Truncated = false;
  bool UpperIgnored = false;             // MOVI: immediate bits above the move
  bool RelativeThroughRegister = false;  // JMP32, CALL32 relative from a register or memory
};

// Extends the bytes already held, so Run can call it with growing lengths without reading anything
// twice. A request for no more than is held succeeds at once.
bool Decoder::Fetch(unsigned Length) {
  size_t Have = I.Bytes.size();
  if (Have < Length) {
    // One read for the rest of the instruction; byte by byte only where it fails, so
    // that a truncated instruction keeps the bytes that can be read.
    I.Bytes.resize(Length);
    if (Read(I.Address + Have, I.Bytes.data() + Have, Length - Have)) return true;
    // Drops the room made for the failed read, so that Bytes holds nothing that was not read.
    I.Bytes.resize(Have);
  }
  while (I.Bytes.size() < Length) {
    uint8_t Byte;
    if (!Read(I.Address + I.Bytes.size(), &Byte, 1)) {
      Truncated = true;
      return false;
    }
    I.Bytes.push_back(Byte);
  }
  return true;
}

Instruction Decoder::Invalid(unsigned Length, const std::string &Why) {
  // Bytes past the refused part are dropped, so that a listing can resume right after it. The
  // Fetch that follows does the opposite where Run refused before reading everything, as for
  // immediate width 00 with an index: 2 bytes are held but 4 are covered. Its result does not
  // matter, since the bytes that could be read are kept either way.
  if (I.Bytes.size() > Length) I.Bytes.resize(Length);
  Fetch(Length);
  I.Valid = false;
  I.Canonical = false;
  I.Kind = Flow::Stop;
  I.Note = Why;
  // Every refusal in Run comes before the operands are decoded, so Mnemonic is still empty here.
  I.Target.reset();
  I.Immediate64Offset = 0;
  return I;
}

std::string Decoder::Index(unsigned Offset, unsigned Bits) {
  uint64_t Raw = Field(Offset, Bits / 8);
  ebcnat::FieldParts P = ebcnat::Split(Raw, Bits);
  // A field the assembler would not write for its value: natural-unit bits that take in
  // the width field (16-bit fields only), a wider width field than the units need, or the
  // sign bit alone (-0). Written as its bits, with the value the VM gives it in the note.
  bool Unusual = P.UnitsTakeInWidthBits || ebcnat::SmallestWidthField(P.Units, Bits) < P.WidthField ||
                 (P.Negative && P.Units == 0 && P.Constant == 0);
  if (!Unusual) return ebcnat::Text(P.Index());
  char Text[32];
  // Padded to the full width of the field, four digits for 16 bits, so that leading zeros show the
  // field's size.
  std::snprintf(Text, sizeof(Text), "(raw 0x%0*llX)", static_cast<int>(Bits / 4), static_cast<unsigned long long>(Raw));
  return Text;
}

std::string Decoder::Relative(uint64_t Target) {
  I.Target = Target;
  if (Namer) {
    std::string Name = Namer({Target, I.Address, 0, /*Relative=*/true});
    if (!Name.empty()) return Name;
  }
  // The default text counts from the start of the instruction, while the encoded offset counts
  // from its end. A 2-byte jump at 0x100 with offset 6 goes to 0x108 and prints "$+8".
  int64_t Distance = static_cast<int64_t>(Target - I.Address);
  return Distance < 0 ? "$" + FormatNumber(Distance) : "$+" + FormatNumber(Distance);
}

std::string Decoder::Absolute64(unsigned Offset) {
  uint64_t Value = Field(Offset, 8);
  // Recorded even when a name replaces the number, so a caller can still find the field. Target is
  // left to the jump and call methods, because a MOVI value is no place execution goes.
  I.Immediate64Offset = Offset;
  if (Namer) {
    std::string Name = Namer({Value, I.Address, I.Address + Offset, /*Relative=*/false});
    if (!Name.empty()) return Name;
  }
  return FormatImmediate(Value, 64);
}

std::string Decoder::Field32Operand(bool HasField, bool RelativeBit) {
  uint8_t P = I.Bytes[1];
  unsigned Reg = P & 7;
  bool Indirect = (P & 0x08) != 0;
  // Relative from a register or memory: marked, as the assembler takes it without a warning.
  RelativeThroughRegister = RelativeBit && (Indirect || Reg != 0);
  if (!HasField) return Register(Reg, Indirect);
  // An indirect operand takes the field as a natural index into memory, a direct one as a plain
  // signed number added to the register. Neither sets Target, since it depends on register
  // contents.
  if (Indirect) return Register(Reg, true) + Index(2, 32);
  int64_t Immediate = SignExtend(Field(2, 4), 32);
  if (Reg != 0) return Register(Reg, false) + "(" + FormatNumber(Immediate) + ")";
  // Register field 0 stands for the number 0: the immediate is the target or its offset.
  if (RelativeBit) return Relative(I.Address + 6 + static_cast<uint64_t>(Immediate));
  // The VM address is 64 bits wide, so the sign-extended value is the target: 0xFFFFFFF0 stands
  // for 0xFFFFFFFFFFFFFFF0.
  I.Target = static_cast<uint64_t>(Immediate);
  return FormatImmediate(static_cast<uint64_t>(Immediate), 32);
}

// The operand byte holds the condition flag in bit 7, the wanted condition in bit 6 and the
// relative flag in bit 4. The suffix "a" marks an absolute target.
void Decoder::Jump() {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  bool HasField = (O & 0x80) != 0, Is64 = (O & 0x40) != 0;
  bool Conditional = (P & 0x80) != 0, Relative = (P & 0x10) != 0;
  std::string Condition = Conditional ? ((P & 0x40) != 0 ? "cs" : "cc") : "";
  I.Kind = Conditional ? Flow::ConditionalJump : Flow::Jump;
  if (Is64) {
    I.Mnemonic = "JMP64" + Condition + (Relative ? "" : "a");
    Unused((Field(2, 8) & 1) != 0, "odd jump offset or target (the VM faults on it)");
    if (Relative) {
      // The local flag Relative hides the method of that name, hence this->. The offset counts
      // from the end of the 10-byte instruction.
      I.Operands = this->Relative(I.Address + 10 + Field(2, 8));
    } else {
      I.Operands = Absolute64(2);
      I.Target = Field(2, 8);
    }
    return;
  }
  I.Mnemonic = "JMP32" + Condition + (Relative ? "" : "a");
  I.Operands = Field32Operand(HasField, Relative);
  // Tested just where the immediate stands alone (direct, register 0). With a register or memory
  // involved, the final address is unknown here.
  Unused(HasField && (P & 0x0F) == 0 && (Field(2, 4) & 1) != 0, "odd jump offset or target (the VM faults on it)");
}

void Decoder::Jump8() {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  bool Conditional = (O & 0x80) != 0;
  I.Mnemonic = std::string("JMP8") + (Conditional ? ((O & 0x40) != 0 ? "cs" : "cc") : "");
  // The operand byte is a signed count of 2-byte units from the end of the instruction: 0xFE is
  // -2, so -4 + 2 gives "$-2". Here the condition bits sit in the opcode byte, not in the operand
  // byte as in JMP.
  I.Operands = Relative(I.Address + 2 + static_cast<uint64_t>(2 * static_cast<int64_t>(static_cast<int8_t>(P))));
  I.Kind = Conditional ? Flow::ConditionalJump : Flow::Jump;
}

void Decoder::Call() {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  bool HasField = (O & 0x80) != 0, Is64 = (O & 0x40) != 0;
  I.Native = (P & 0x20) != 0;
  bool Relative = (P & 0x10) != 0;
  I.Kind = Flow::Call;
  std::string Native = I.Native ? "EX" : "";
  // The 64-bit form takes its immediate as the target whatever the relative bit says, so its
  // mnemonic gets no "a".
  if (Is64 && HasField) {
    I.Mnemonic = "CALL64" + Native;
    I.Operands = Absolute64(2);
    I.Target = Field(2, 8);
    return;
  }
  I.Mnemonic = "CALL32" + Native + (Relative ? "" : "a");
  I.Operands = Field32Operand(HasField, Relative);
}

void Decoder::TwoOperands(const Row &R, bool IsCompare) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  std::string Size = (O & 0x40) != 0 ? "64" : "32";
  std::string Name = R.Name;
  if (IsCompare) {
    // The size goes between "CMP" and the condition, which starts at the fourth character of the
    // name.
    I.Mnemonic = "CMP" + Size + Name.substr(3);
  } else {
    I.Mnemonic = Name + Size;
  }
  bool Indirect2 = (P & 0x80) != 0;
  std::string Op2 = Register(P >> 4, Indirect2);
  if ((O & 0x80) != 0) {
    // Bit 7 of the operand byte decides what the same 16 bits mean: an index for an indirect
    // operand 2, a signed number for a direct one, where 0xFFF8 prints as "(-8)".
    Op2 += Indirect2 ? Index(2, 16) : "(" + FormatNumber(SignExtend(Field(2, 2), 16)) + ")";
  }
  I.Operands = Register(P, !IsCompare && (P & 0x08) != 0) + ", " + Op2;
}

// Width is the size of an index in bytes, while Index takes bits. The index of operand 1 comes
// first when present, so that of operand 2 starts at 2 or at 2 + Width: at 10 in a MOV with two
// 8-byte indexes.
void Decoder::Move(const Row &R, unsigned Width) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  unsigned Offset = 2;
  std::string Op1 = Register(P, (P & 0x08) != 0), Op2 = Register(P >> 4, (P & 0x80) != 0);
  if ((O & 0x80) != 0) {
    Op1 += Index(Offset, Width * 8);
    Offset += Width;
  }
  if ((O & 0x40) != 0) Op2 += Index(Offset, Width * 8);
  I.Mnemonic = R.Name;
  I.Operands = Op1 + ", " + Op2;
}

void Decoder::MoveNatural(const Row &R, unsigned Width) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  unsigned Offset = 2;
  bool Indirect2 = (P & 0x80) != 0;
  std::string Op1 = Register(P, (P & 0x08) != 0), Op2 = Register(P >> 4, Indirect2);
  if ((O & 0x80) != 0) {
    Op1 += Index(Offset, Width * 8);
    Offset += Width;
  }
  if ((O & 0x40) != 0) {
    // Unlike in Move, a direct operand 2 is followed by a plain signed number, not by a natural
    // index.
    Op2 += Indirect2 ? Index(Offset, Width * 8) : "(" + FormatNumber(SignExtend(Field(Offset, Width), Width * 8)) + ")";
  }
  I.Mnemonic = R.Name;
  I.Operands = Op1 + ", " + Op2;
}

void Decoder::Stack(const Row &R, bool Sized) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  bool Indirect = (P & 0x08) != 0;
  // Without Sized, bit 6 of the opcode adds nothing to the name.
  I.Mnemonic = std::string(R.Name) + (Sized ? ((O & 0x40) != 0 ? "64" : "32") : "");
  I.Operands = Register(P, Indirect);
  if ((O & 0x80) != 0) {
    I.Operands += Indirect ? Index(2, 16) : "(" + FormatNumber(SignExtend(Field(2, 2), 16)) + ")";
  }
}

void Decoder::CompareImmediate(const Row &R) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  // Bit 7 of the opcode sets the width of the immediate, bit 6 that of the comparison; the two are
  // independent. An index, when present, lies before the immediate and moves it from offset 2 to
  // 4.
  unsigned Bits = (O & 0x80) != 0 ? 32 : 16;
  bool HasIndex = (P & 0x10) != 0;
  I.Mnemonic =
      std::string("CMPI") + ((O & 0x40) != 0 ? "64" : "32") + WidthLetter(Bits) + std::string(R.Name).substr(4);
  I.Operands = Register(P, (P & 0x08) != 0) + (HasIndex ? Index(2, 16) : "") + ", " +
               FormatImmediate(Field(HasIndex ? 4 : 2, Bits / 8), Bits);
}

void Decoder::ImmediateMove(EBC_LAYOUT Layout) {
  uint8_t O = I.Bytes[0], P = I.Bytes[1];
  unsigned Bits = 8u << (O >> 6);  // 16, 32 or 64: width 00 is refused before this
  unsigned Offset = (P & 0x40) != 0 ? 4 : 2;
  std::string Op1 = Register(P, (P & 0x08) != 0) + ((P & 0x40) != 0 ? Index(2, 16) : "");
  std::string Value;
  if (Layout == EbcLayoutMovi) {
    // The operand byte gives the width of the move, the opcode that of the immediate. Bytes F7 37
    // have 3 in both places, hence MOVIqq, and R7 as the register.
    unsigned MoveBits = 8u << ((P >> 4) & 3);
    I.Mnemonic = std::string("MOVI") + WidthLetter(MoveBits) + WidthLetter(Bits);
    Value = Bits == 64 ? Absolute64(Offset) : FormatImmediate(Field(Offset, Bits / 8), Bits);
    // The VM keeps the bits that fit the move.
    UpperIgnored = !FitsMove(SignExtend(Field(Offset, Bits / 8), Bits), MoveBits);
  } else {
    if (Layout == EbcLayoutMovin) {
      I.Mnemonic = std::string("MOVIn") + WidthLetter(Bits);
      Value = Index(Offset, Bits);
    } else {
      I.Mnemonic = std::string("MOVREL") + WidthLetter(Bits);
      // The base is the end of this instruction, so an index on operand 1 shifts it by 2.
      uint64_t Next = I.Address + Offset + Bits / 8;
      Value = Relative(Next + static_cast<uint64_t>(SignExtend(Field(Offset, Bits / 8), Bits)));
      I.Target.reset();  // an address loaded, not a place execution goes
    }
  }
  I.Operands = Op1 + ", " + Value;
}

Instruction Decoder::Run() {
  I.Valid = true;
  I.Canonical = true;
  I.Kind = Flow::Next;
  if (!Fetch(1)) return Invalid(0, "memory cannot be read");
  uint8_t O = I.Bytes[0];
  // The layout found from the opcode byte steers everything below: length, refusals and the choice
  // of method.
  const Row R{ebc::Mnemonic(O), ebc::LayoutOf(O)};
  if (R.Layout == EbcLayoutNone) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "opcode 0x%02X has no instruction", O & 0x3F);
    return Invalid(1, Text);
  }
  if (!Fetch(2)) return Invalid(1, "instruction cut off by the end of the code");
  uint8_t P = I.Bytes[1];
  bool Field7 = (O & 0x80) != 0, Bit6 = (O & 0x40) != 0;
  // The instruction's length by its layout, then the refusals the VM makes.
  unsigned Length = 2;
  switch (R.Layout) {
    case EbcLayoutJmp:
    // Bit 6 without bit 7 claims 64 bits but has no immediate. It counts as 2 bytes here and is
    // refused further down.
    case EbcLayoutCall: Length = Field7 ? (Bit6 ? 10 : 6) : 2; break;
    case EbcLayoutCmp:
    case EbcLayoutDataOp:
    case EbcLayoutPushPop:
    case EbcLayoutPushPopN: Length = Field7 ? 4 : 2; break;
    case EbcLayoutMovW:
    case EbcLayoutMovsnW: Length = 2 + (Field7 ? 2 : 0) + (Bit6 ? 2 : 0); break;
    case EbcLayoutMovD:
    case EbcLayoutMovsnD: Length = 2 + (Field7 ? 4 : 0) + (Bit6 ? 4 : 0); break;
    case EbcLayoutMovQ: Length = 2 + (Field7 ? 8 : 0) + (Bit6 ? 8 : 0); break;
    case EbcLayoutCmpi: Length = 2 + ((P & 0x10) != 0 ? 2 : 0) + (Field7 ? 4 : 2); break;
    case EbcLayoutMovi:
    case EbcLayoutMovin:
    case EbcLayoutMovrel:
      Length = 2 + ((P & 0x40) != 0 ? 2 : 0);
      // Refused before the width is added: the shift would give 1 byte, and ImmediateMove relies
      // on a width of at least 16 bits.
      if ((O >> 6) == 0) return Invalid(Length, std::string(R.Name) + " with immediate width 00");
      Length += 1u << (O >> 6);
      break;
    default: break;
  }
  // From here on, every field that the layout announces is present, so the methods may call Field
  // without checks.
  if (!Fetch(Length)) return Invalid(Length, "instruction cut off by the end of the code");
  bool Indirect1 = (P & 0x08) != 0;
  switch (R.Layout) {
    case EbcLayoutJmp:
      if (Bit6 && !Field7) return Invalid(2, "JMP64 without its immediate (opcode bit 7 clear)");
      break;
    case EbcLayoutCall:
      if (Bit6 && !Field7) return Invalid(2, "CALL64 without its immediate (opcode bit 7 clear)");
      break;
    case EbcLayoutMovW:
    case EbcLayoutMovD:
    case EbcLayoutMovQ:
    case EbcLayoutMovsnW:
    case EbcLayoutMovsnD:
      // The whole instruction is covered, index and all, so that a listing does not take its
      // fields for opcodes.
      if (Field7 && !Indirect1) return Invalid(Length, std::string(R.Name) + " with an index on a direct operand 1");
      break;
    case EbcLayoutMovi:
    case EbcLayoutMovin:
    case EbcLayoutMovrel:
      if ((P & 0x40) != 0 && !Indirect1) {
        return Invalid(Length, std::string(R.Name) + " with an index on a direct operand 1");
      }
      break;
    case EbcLayoutCmpi:
      if ((P & 0x10) != 0 && !Indirect1)
        return Invalid(Length, std::string(R.Name) + " with an index on a direct operand 1");
      break;
    case EbcLayoutLoadsp:
      // Register 0, FLAGS, is the one that can be loaded; STORESP below also accepts 1, IP.
      if ((P & 7) != 0) return Invalid(2, "LOADSP to dedicated register " + std::to_string(P & 7));
      break;
    case EbcLayoutStoresp:
      if (((P >> 4) & 7) > 1) return Invalid(2, "STORESP from dedicated register " + std::to_string((P >> 4) & 7));
      break;
    default: break;
  }
  // Bits the VM does not examine are decoded clear and written after the operands, so that
  // the text assembles back to these bytes.
  ebc::IgnoredBits Extra = ebc::Ignored(O, P);
  // Keeps the ignored bits that are really set, so that clear ones leave no mark in the text.
  Extra.Opcode &= O;
  Extra.Operands &= P;
  const uint8_t Opcode = O, Operands = P;
  // The methods read Bytes themselves, so the cleared values must be stored there, not just in the
  // locals. The true bytes are put back after the switch, since Bytes must match memory.
  O = I.Bytes[0] = static_cast<uint8_t>(O & ~Extra.Opcode);
  P = I.Bytes[1] = static_cast<uint8_t>(P & ~Extra.Operands);
  switch (R.Layout) {
    case EbcLayoutBreak:
      I.Mnemonic = "BREAK";
      I.Operands = std::to_string(P);
      break;
    case EbcLayoutJmp: Jump(); break;
    case EbcLayoutJmp8: Jump8(); break;
    case EbcLayoutCall: Call(); break;
    case EbcLayoutRet:
      I.Mnemonic = "RET";
      I.Kind = Flow::Return;
      break;
    case EbcLayoutCmp: TwoOperands(R, /*IsCompare=*/true); break;
    case EbcLayoutDataOp: TwoOperands(R, /*IsCompare=*/false); break;
    case EbcLayoutMovW: Move(R, 2); break;
    case EbcLayoutMovD: Move(R, 4); break;
    case EbcLayoutMovQ: Move(R, 8); break;
    case EbcLayoutMovsnW: MoveNatural(R, 2); break;
    case EbcLayoutMovsnD: MoveNatural(R, 4); break;
    case EbcLayoutLoadsp:
      I.Mnemonic = "LOADSP";
      I.Operands = "FLAGS, " + Register(P >> 4, false);
      break;
    case EbcLayoutStoresp:
      I.Mnemonic = "STORESP";
      I.Operands = Register(P, false) + ((P >> 4) == 0 ? ", FLAGS" : ", IP");
      break;
    case EbcLayoutPushPop: Stack(R, /*Sized=*/true); break;
    case EbcLayoutPushPopN: Stack(R, /*Sized=*/false); break;
    case EbcLayoutCmpi: CompareImmediate(R); break;
    case EbcLayoutMovi:
    case EbcLayoutMovin:
    case EbcLayoutMovrel: ImmediateMove(R.Layout); break;
    case EbcLayoutNone: break;
  }
  I.Bytes[0] = Opcode;
  I.Bytes[1] = Operands;
  std::string Marks = RelativeThroughRegister ? "relative" : "";
  const char *Introducer = "ignored ";
  // The word "ignored" is written once, before the first such item, as in "{relative, ignored
  // opcode 0x40, operands 0x08}".
  auto Mark = [&](const std::string &Item) {
    Marks += (Marks.empty() ? "" : ", ") + (Introducer + Item);
    Introducer = "";
  };
  if (Extra.Opcode != 0) Mark("opcode " + FormatByte(Extra.Opcode));
  if (Extra.Operands != 0) Mark("operands " + FormatByte(Extra.Operands));
  if (UpperIgnored) Mark("upper");
  if (!Marks.empty()) I.Operands += (I.Operands.empty() ? "{" : " {") + Marks + "}";
  return I;
}

}  // namespace

std::string FormatHex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string FormatDb(std::span<const uint8_t> Bytes) {
  std::string Text = "db";
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    char Hex[8];
    std::snprintf(Hex, sizeof(Hex), "%s0x%02X", Index == 0 ? " " : ", ", Bytes[Index]);
    Text += Hex;
  }
  return Text;
}

std::string FormatNumber(int64_t Value) {
  // Negating as unsigned also works for the lowest int64_t, whose magnitude no int64_t can hold.
  // Magnitudes below 256 print in decimal: 255 stays "255", while -256 becomes "-0x100".
  uint64_t Magnitude = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::string Digits = Magnitude < 256 ? std::to_string(Magnitude) : FormatHex(Magnitude);
  return Value < 0 ? "-" + Digits : Digits;
}

std::string Instruction::InstructionText() const {
  if (!Valid || Mnemonic.empty()) return FormatDb(Bytes);
  return Operands.empty() ? Mnemonic : Mnemonic + " " + Operands;
}

std::string Instruction::Text() const { return Valid && Canonical ? InstructionText() : FormatDb(Bytes); }

Instruction Decode(uint64_t Address, const MemoryReader &Read, const AddressNamer &Namer) {
  return Decoder(Address, Read, Namer).Run();
}

Instruction Decode(std::span<const uint8_t> Bytes, uint64_t Address, const AddressNamer &Namer) {
  MemoryReader Read = [&](uint64_t At, uint8_t *Out, size_t Size) {
    // The subtractions are ordered so that nothing wraps near the top of the address space. With
    // 10 bytes at 0x1000, a read of 4 at 0x1008 fails as 4 > 2, and Fetch then takes the last two
    // singly.
    if (At < Address || At - Address > Bytes.size() || Size > Bytes.size() - (At - Address)) return false;
    for (size_t Byte = 0; Byte < Size; Byte++) Out[Byte] = Bytes[At - Address + Byte];
    return true;
  };
  return Decode(Address, Read, Namer);
}

}  // namespace ebcdis
