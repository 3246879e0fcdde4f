// Instructions: operand forms checked against the opcode's layout, sizes chosen where the
// mnemonic leaves them open, and the bytes produced by the EBC encoder. Every value is
// checked against its field before encoding, so nothing is truncated.
#include <cstdio>
#include <stdexcept>

#include "tools/ebc-as/AssemblerCore.h"

namespace ebcasm {
namespace {

// Turns one parsed statement into instruction bytes. EncodeInstruction switches on the mnemonic's
// family, checks the operand forms, evaluates their fields and hands them to an ebc::Program,
// whose Finish gives the bytes. The range checks here decide both whether a value is accepted and
// which size is picked when the mnemonic names none. Choose records each picked size in the
// statement and only raises it, so encoding can be repeated while addresses move. Section
// addresses stored as absolute values are also listed in Slots for relocation, and exceptions from
// the encoder become diagnostics.
bool FitsSigned(int64_t V, unsigned Bits) {
  if (Bits >= 64) return true;
  int64_t Limit = int64_t{1} << (Bits - 1);
  return V >= -Limit && V < Limit;
}
// At 64 bits a negative value passes as its bit pattern, and returning early also avoids a shift
// by 64, which is undefined. Below that, negative values are refused.
bool FitsUnsigned(int64_t V, unsigned Bits) {
  return Bits >= 64 || (V >= 0 && (static_cast<uint64_t>(V) >> Bits) == 0);
}
// Accepts a value that either reading of the field can hold: for 16 bits, -32768 to 65535. Thus -1
// and 0xFFFF both pass and give the same bits.
bool FitsEither(int64_t V, unsigned Bits) { return FitsSigned(V, Bits) || FitsUnsigned(V, Bits); }

// ValidWidth is tested first so that Fits is not asked about a width it does not know.
bool IndexFits(const ebc::Natural &N, unsigned Bits) { return ebcnat::ValidWidth(Bits) && ebcnat::Fits(N, Bits); }

const char *WidthLetter(unsigned Bits) { return Bits == 8 ? "b" : Bits == 16 ? "w" : Bits == 32 ? "d" : "q"; }

ebc::Field IndexField(const ebc::Natural &N) {
  ebc::Field F;
  F.Kind = ebc::Field::Index;
  F.Nat = N;
  return F;
}

const char *ConditionText(JumpCondition C) {
  return C == JumpCondition::IfSet ? "cs" : C == JumpCondition::IfClear ? "cc" : "";
}

ebc::Cond EncoderCondition(JumpCondition C) {
  return C == JumpCondition::IfSet     ? ebc::Cond::IfSet
         : C == JumpCondition::IfClear ? ebc::Cond::IfClear
                                       : ebc::Cond::Always;
}

}  // namespace

// Levels number a family's sizes from the smallest, so one statement must use the same scale on
// each call. S.Level remembers the largest level picked: if 1 was needed earlier and 0 would do
// now, 1 is returned. Letting sizes shrink again could move other targets out of reach and keep
// the layout from settling. LevelRaised signals that a size grew and earlier addresses may be
// stale.
int AssemblerCore::Choose(Statement &S, int Needed, int Largest) {
  int Level = ForceLargest ? Largest : std::max(Needed, S.Level);
  if (Level > S.Level) {
    S.Level = Level;
    LevelRaised = true;
  }
  return Level;
}

// Address is where the instruction starts; relative offsets are measured from Address plus the
// encoded length. Note receives the full spelling when a size was left open. On false, Out may be
// unset and Slots may already have gained an entry.
bool AssemblerCore::EncodeInstruction(Statement &S, int64_t Address, std::vector<uint8_t> &Out,
                                      std::vector<PendingAddress> &Slots, std::string &Note) {
  const Mnemonic &M = S.M;
  const DialectRules &Rules = RulesOf(S.Dialect);
  const std::string &Name = M.Canonical;
  std::vector<OperandSyntax> &Ops = S.Operands;
  auto Fail = [&](unsigned Column, const std::string &Message) {
    Error(S, Column, Message);
    return false;
  };
  // Surplus operands are reported at the first one too many, missing ones at the statement itself.
  auto Count = [&](size_t N, const char *Forms) {
    if (Ops.size() == N) return true;
    return Fail(Ops.size() > N ? Ops[N].Column : S.Column, Name + " takes " + Forms);
  };
  auto RegisterOperand = [&](size_t I, const char *Which) {
    if (Ops[I].Kind == OperandSyntax::Register) return true;
    return Fail(Ops[I].Column, Name + ": operand " + std::to_string(I + 1) + " must be " + Which);
  };
  // The field of a register operand where the layout has a field of Bits: an index on an
  // indirect operand, an immediate on a direct one (or an index everywhere when AlwaysIndex).
  // The natural index of O's field, checked against a field of Bits.
  auto FittingIndex = [&](const OperandSyntax &O, unsigned Bits, ebc::Natural &N) {
    if (!OperandIndex(S, O, N)) return false;
    if (IndexFits(N, Bits)) return true;
    return Fail(TokenAt(S, O.A.Begin).Column,
                "natural index " + ebcnat::Text(N) + " does not fit in a " + std::to_string(Bits) + "-bit index");
  };
  // IndexAsImmediate: the dialect's natural index on a direct operand, whose encoding is the immediate.
  auto OperandField = [&](const OperandSyntax &O, unsigned Bits, bool AlwaysIndex, ebc::Field &F,
                          bool IndexAsImmediate = false) {
    // F keeps its default kind None, which tells the encoder to emit no field at all.
    if (O.Field == OperandSyntax::NoField) return true;
    if (O.Indirect || AlwaysIndex) {
      bool IsRaw;
      uint64_t Raw;
      // The raw form has to be recognised before OperandIndex, which would look "raw" up as a
      // symbol.
      if (!RawIndex(S, O, IsRaw, Raw)) return false;
      if (IsRaw) {
        if (!FitsUnsigned(static_cast<int64_t>(Raw), Bits)) {
          return Fail(TokenAt(S, O.A.Begin).Column,
                      "raw index " + std::to_string(Raw) + " does not fit in a " + std::to_string(Bits) + "-bit index");
        }
        F = ebc::RawNat(Raw);
        return true;
      }
      ebc::Natural N;
      if (!FittingIndex(O, Bits, N)) return false;
      F = IndexField(N);
      return true;
    }
    // Only a value with natural units, or a written pair, becomes an index here. A plain number on
    // a direct operand falls through to the immediate below.
    if (IndexAsImmediate && Rules.DirectOperand2Index) {
      Value V;
      bool Natural = O.Field == OperandSyntax::PairField;
      if (!Natural) {
        if (!Evaluate(S, O.A, V)) return false;
        Natural = V.Units != 0;
      }
      if (Natural) {
        ebc::Natural N;
        if (!FittingIndex(O, Bits, N)) return false;
        uint64_t Raw = ebc::EncodeIndex(N, Bits);
        // Sign-extends the index bits so that they pass as a signed immediate with the same low
        // bits. For 16 bits, 0x9001 ^ 0x8000 is 0x1001, and minus 0x8000 gives -28671, whose low
        // 16 bits are 0x9001 again.
        F = ebc::Imm(static_cast<int64_t>(Raw ^ (uint64_t{1} << (Bits - 1))) - (int64_t{1} << (Bits - 1)));
        return true;
      }
    }
    int64_t V;
    if (!OperandImmediate(S, O, V)) return false;
    if (!FitsEither(V, Bits)) {
      return Fail(TokenAt(S, O.A.Begin).Column,
                  "immediate " + std::to_string(V) + " does not fit in " + std::to_string(Bits) + " bits");
    }
    F = ebc::Imm(V);
    return true;
  };
  auto Operand = [](const OperandSyntax &O, const ebc::Field &F) {
    return O.Indirect ? ebc::At(O.Reg, F) : ebc::R(O.Reg, F);
  };
  // Must run before operand 1's field is evaluated with AlwaysIndex, which would accept an index
  // on a direct register.
  auto NoDirectIndex = [&](const OperandSyntax &O) {
    if (O.Indirect || O.Field == OperandSyntax::NoField) return true;
    return Fail(O.Column, "an index on a direct operand 1 of " + Name + " is an invalid encoding; write @R" +
                              std::to_string(O.Reg) + " or drop the index");
  };
  // V may come back with a section; each caller decides whether an address is allowed in its
  // field.
  auto ImmediateValue = [&](const OperandSyntax &O, Value &V) {
    if (O.Kind != OperandSyntax::Expression) return Fail(O.Column, Name + ": a value is expected here");
    if (!Evaluate(S, O.A, V)) return false;
    if (V.Units != 0) {
      return Fail(O.Column, "a natural index has no fixed byte value here (MOVIn and indexes take one)");
    }
    return true;
  };
  // An absolute address in an 8-byte slot at SlotOffset.
  auto AbsoluteSlot = [&](const Value &V, uint32_t SlotOffset) {
    // SlotOffset counts from the start of the instruction. Raw output has a fixed base, so the
    // address already encoded is final and no slot is recorded.
    if (V.Section != kNoSection && !Opts.Raw) Slots.push_back({SlotOffset, V.Section, V.Constant});
  };

  ebc::Program P;
  bool Chosen = false;
  std::string Spelling;
  try {
    switch (M.Kind) {
      case Family::DataOp:
      case Family::Cmp: {
        if (!Count(2, "two operands") || !RegisterOperand(0, "a register") || !RegisterOperand(1, "a register"))
          return false;
        if (Ops[0].Field != OperandSyntax::NoField)
          return Fail(Ops[0].Column, "operand 1 of " + Name + " takes no index");
        if (M.Kind == Family::Cmp && Ops[0].Indirect)
          return Fail(Ops[0].Column, "operand 1 of CMP is a register, not memory");
        ebc::Field F;
        if (!OperandField(Ops[1], 16, false, F, /*IndexAsImmediate=*/true)) return false;
        // Without a written operation size the 64-bit form is used, and Chosen makes that visible
        // in the note.
        unsigned Bits = M.OperationBits != 0 ? M.OperationBits : 64;
        Chosen = M.OperationBits == 0;
        ebc::Op Code = static_cast<ebc::Op>(M.Opcode);
        if (M.Kind == Family::Cmp) {
          P.Cmp(Code, Bits == 64, Ops[0].Reg, Operand(Ops[1], F));
          // The size goes between the name and its condition: substr(3) drops "CMP", so CMPeq is
          // spelled CMP64eq.
          Spelling = "CMP" + std::to_string(Bits) + std::string(ebc::Mnemonic(M.Opcode)).substr(3);
        } else {
          P.DataOp(Code, Bits == 64, Operand(Ops[0], {}), Operand(Ops[1], F));
          Spelling = ebc::Mnemonic(M.Opcode) + std::to_string(Bits);
        }
        break;
      }
      case Family::Push:
      case Family::PushN: {
        if (!Count(1, "one operand") || !RegisterOperand(0, "a register")) return false;
        ebc::Field F;
        if (!OperandField(Ops[0], 16, false, F)) return false;
        ebc::Operand O = Operand(Ops[0], F);
        // Both families cover pushes and pops, so the direction is read from the start of the
        // mnemonic.
        bool Pop = std::string(ebc::Mnemonic(M.Opcode)).rfind("POP", 0) == 0;
        if (M.Kind == Family::PushN) {
          Pop ? P.Popn(O) : P.Pushn(O);
          Spelling = ebc::Mnemonic(M.Opcode);
        } else {
          unsigned Bits = M.OperationBits != 0 ? M.OperationBits : 64;
          Chosen = M.OperationBits == 0;
          Pop ? P.Pop(Bits == 64, O) : P.Push(Bits == 64, O);
          Spelling = ebc::Mnemonic(M.Opcode) + std::to_string(Bits);
        }
        break;
      }
      case Family::Mov:
      case Family::Movsn: {
        if (!Count(2, "two operands") || !RegisterOperand(0, "a register") || !RegisterOperand(1, "a register") ||
            !NoDirectIndex(Ops[0])) {
          return false;
        }
        // MOV takes an index on either operand, while the field on a direct operand 2 of MOVsn is
        // an immediate.
        bool Natural2 = M.Kind == Family::Mov || Ops[1].Indirect;
        // The candidates must be in rising order: Needed indexes this list and back() serves as
        // the widest. A written index width leaves a single entry, and 64 bits is offered only to
        // the 64-bit MOV.
        std::vector<unsigned> Widths;
        if (M.IndexBits != 0)
          Widths = {M.IndexBits};
        else if (M.Kind == Family::Mov && M.MoveBits == EBC_SIZE_64)
          Widths = {16, 32, 64};
        else
          Widths = {16, 32};
        Chosen = M.IndexBits == 0;
        // Fields are checked at the largest width; the smallest that holds both is chosen.
        ebc::Field F1, F2;
        if (!OperandField(Ops[0], Widths.back(), true, F1) || !OperandField(Ops[1], Widths.back(), Natural2, F2)) {
          return false;
        }
        auto Holds = [&](const ebc::Field &F, unsigned Bits) {
          if (F.Kind == ebc::Field::None) return true;
          return F.Kind == ebc::Field::Index ? IndexFits(F.Nat, Bits) : FitsEither(F.Value, Bits);
        };
        // The loop needs no bound because both fields already passed at the last width.
        int Needed = 0;
        while (!(Holds(F1, Widths[Needed]) && Holds(F2, Widths[Needed]))) Needed++;
        // One opcode sets the index width of both operands, so a field that needs 32 bits makes
        // the other 32 bits wide too.
        unsigned Bits = Widths[Choose(S, Needed, static_cast<int>(Widths.size()) - 1)];
        if (M.Kind == Family::Mov) {
          ebc::Op Code = static_cast<ebc::Op>(MovOpcode(M.MoveBits, Bits));
          P.Mov(Code, Operand(Ops[0], F1), Operand(Ops[1], F2));
          Spelling = ebc::Mnemonic(static_cast<uint8_t>(Code));
        } else {
          ebc::Op Code = static_cast<ebc::Op>(MovsnOpcode(Bits));
          P.Movsn(Code, Operand(Ops[0], F1), Operand(Ops[1], F2));
          Spelling = ebc::Mnemonic(static_cast<uint8_t>(Code));
        }
        break;
      }
      case Family::Movi:
      case Family::Movin:
      case Family::Movrel: {
        if (!Count(2, "two operands") || !RegisterOperand(0, "a register") || !NoDirectIndex(Ops[0])) return false;
        if (M.ImmediateBits == 8) {
          return Fail(S.Column, "an 8-bit immediate (immediate width 00) is an invalid encoding for " + Name);
        }
        ebc::Field F1;
        if (!OperandField(Ops[0], 16, true, F1)) return false;
        ebc::Operand O1 = Operand(Ops[0], F1);
        // The opcode and operand bytes, plus two bytes when operand 1 has an index. The immediate
        // starts here, which gives both the relocation slot and, with the immediate's size added,
        // the next instruction's address.
        unsigned Prefix = 2 + (F1.Kind != ebc::Field::None ? 2 : 0);
        const unsigned Widths[3] = {16, 32, 64};
        Chosen = M.ImmediateBits == 0;
        // Returns the immediate width, or 0 once an error has been reported, so callers must test
        // for 0. A written width is checked but not widened; otherwise the smallest of 16, 32 and
        // 64 bits that holds the value goes through Choose. Holds is also told whether the width
        // was written, since the accepted range can differ.
        auto Pick = [&](auto Holds, const std::string &What) {
          if (M.ImmediateBits != 0) {
            if (!Holds(M.ImmediateBits, true)) {
              return Fail(Ops[1].Column,
                          What + " does not fit in a " + std::to_string(M.ImmediateBits) + "-bit immediate"),
                     0u;
            }
            return M.ImmediateBits;
          }
          int Needed = 0;
          while (Needed < 3 && !Holds(Widths[Needed], false)) Needed++;
          // The comma discards Fail's false, so that each return in the lambda has the type
          // unsigned.
          if (Needed == 3) return Fail(Ops[1].Column, What + " does not fit in 64 bits"), 0u;
          return Widths[Choose(S, Needed, 2)];
        };
        if (M.Kind == Family::Movin) {
          ebc::Natural N;
          if (Ops[1].Kind == OperandSyntax::Register || Ops[1].Kind == OperandSyntax::Dedicated) {
            return Fail(Ops[1].Column, "MOVIn: operand 2 must be a natural index");
          }
          bool IsRaw;
          uint64_t Raw;
          if (!RawIndex(S, Ops[1], IsRaw, Raw)) return false;
          if (IsRaw) {
            // The bits as written: the width must be written too.
            if (M.ImmediateBits == 0)
              return Fail(Ops[1].Column, "a raw index takes a written width (MOVInw, MOVInd, MOVInq)");
            if (!FitsUnsigned(static_cast<int64_t>(Raw), M.ImmediateBits))
              return Fail(Ops[1].Column, "raw index does not fit in " + std::to_string(M.ImmediateBits) + " bits");
            P.MovinRaw(O1, Raw, M.ImmediateBits);
            Spelling = std::string("MOVIn") + WidthLetter(M.ImmediateBits);
            break;
          }
          if (!OperandIndex(S, Ops[1], N)) return false;
          unsigned Bits = Pick([&](unsigned W, bool) { return IndexFits(N, W); }, "natural index " + ebcnat::Text(N));
          if (Bits == 0) return false;
          P.Movin(O1, N, Bits);
          Spelling = std::string("MOVIn") + WidthLetter(Bits);
          break;
        }
        Value V;
        if (!ImmediateValue(Ops[1], V)) return false;
        if (M.Kind == Family::Movrel) {
          int64_t Target = AddressOf(V);
          // A plain number is the offset itself; an address is reached from the next instruction.
          auto OffsetFor = [&](unsigned W) {
            // The offset depends on the immediate's own size. From address 0x100 without an index,
            // target 0x120 is 0x1C away with a 16-bit immediate (next instruction at 0x104) and
            // 0x1A away with a 32-bit one.
            return V.Section == kNoSection ? V.Constant
                                           : static_cast<int64_t>(static_cast<uint64_t>(Target) -
                                                                  static_cast<uint64_t>(Address + Prefix + W / 8));
          };
          unsigned Bits = Pick(
              [&](unsigned W, bool Explicit) {
                int64_t Off = OffsetFor(W);
                // The field is sign-extended when run, so a computed offset must fit as signed.
                // Only a plain number under a written width may use the unsigned range: MOVRELw
                // takes 40000, while MOVREL picks 32 bits for it.
                return Explicit && V.Section == kNoSection ? FitsEither(Off, W) : FitsSigned(Off, W);
              },
              "offset");
          if (Bits == 0) return false;
          // The offset is computed again because Choose may have returned a wider form than the
          // smallest that fits.
          P.Movrel(O1, OffsetFor(Bits), Bits);
          Spelling = std::string("MOVREL") + WidthLetter(Bits);
          break;
        }
        unsigned MoveBits = M.MoveBits;
        // A relocated address fills eight bytes, so a section address needs a 64-bit move with a
        // 64-bit immediate or one left open. Other combinations count as narrow and pass only
        // where the dialect allows them and raw output fixes the base.
        bool Narrow = V.Section != kNoSection && !(MoveBits == 64 && (M.ImmediateBits == 0 || M.ImmediateBits == 64));
        if (Narrow && !(Rules.NarrowLabelImmediates && Opts.Raw)) {
          return Fail(Ops[1].Column, Rules.NarrowLabelImmediates
                                         ? "a label's address in a narrow immediate needs a fixed base: assemble with "
                                           "--raw, or use MOVIqq (relocated)"
                                         : "the address of a label takes a 64-bit move and immediate (MOVIqq)");
        }
        if (Narrow) {
          V.Constant = AddressOf(V);  // the raw output's fixed base: the address is a number
          V.Section = kNoSection;
        }
        // An 8-bit move accepts -128 to 255, so 300 is refused. The 'upper' mark lifts this check
        // alone, letting the immediate hold bits above the move width; the immediate's own width
        // is still checked below.
        if (V.Section == kNoSection && !FitsEither(V.Constant, MoveBits) && !S.Marks.Upper) {
          return Fail(Ops[1].Column, "value " + std::to_string(V.Constant) + " does not fit the " +
                                         std::to_string(MoveBits) + "-bit move");
        }
        int64_t Imm = AddressOf(V);
        // A section address takes 64 bits without going through Pick, because its relocation slot
        // is eight bytes however small the address is now.
        unsigned Bits = V.Section != kNoSection
                            ? 64
                            : Pick(
                                  [&](unsigned W, bool Explicit) {
                                    // A narrow immediate is sign-extended, so a picked width may
                                    // use the unsigned range only if it covers the whole move.
                                    // 0xFFFF fits 16 bits for a 16-bit move, but a 64-bit move
                                    // would receive all ones and therefore gets a 32-bit
                                    // immediate.
                                    return Explicit ? FitsEither(Imm, W)
                                                    : FitsSigned(Imm, W) || (FitsUnsigned(Imm, W) && W >= MoveBits);
                                  },
                                  "value " + std::to_string(Imm));
        if (Bits == 0) return false;
        // Records nothing for a plain number; for an address the slot is the immediate, right
        // after operand 1's index if there is one.
        AbsoluteSlot(V, Prefix);
        P.Movi(MoveBits, O1, Imm, Bits);
        Spelling = std::string("MOVI") + WidthLetter(MoveBits) + WidthLetter(Bits);
        break;
      }
      case Family::Cmpi: {
        if (!Count(2, "two operands") || !RegisterOperand(0, "a register") || !NoDirectIndex(Ops[0])) return false;
        if (M.ImmediateBits == 8 || M.ImmediateBits == 64) {
          return Fail(S.Column, "CMPI immediates are 16 or 32 bits (w or d)");
        }
        ebc::Field F1;
        if (!OperandField(Ops[0], 16, true, F1)) return false;
        Value V;
        if (!ImmediateValue(Ops[1], V)) return false;
        if (V.Section != kNoSection && Rules.NarrowLabelImmediates && Opts.Raw) {
          V.Constant = AddressOf(V);  // the raw output's fixed base: the address is a number
          V.Section = kNoSection;
        }
        if (V.Section != kNoSection) return Fail(Ops[1].Column, "CMPI compares with a number, not an address");
        unsigned OpBits = M.OperationBits != 0 ? M.OperationBits : 64;
        unsigned Bits = M.ImmediateBits;
        if (Bits != 0) {
          // A written width accepts both readings, so a 16-bit 0xFFFF is encoded with the same
          // bits as -1.
          if (!FitsEither(V.Constant, Bits)) {
            return Fail(Ops[1].Column, "immediate " + std::to_string(V.Constant) + " does not fit in " +
                                           std::to_string(Bits) + " bits");
          }
        } else {
          // The immediate is sign-extended to the size of the comparison. 0xFFFFFFFF therefore
          // keeps its meaning in a 32-bit comparison but would become -1 in a 64-bit one, where it
          // is refused.
          bool Wide = FitsSigned(V.Constant, 32) || (OpBits == 32 && FitsUnsigned(V.Constant, 32));
          if (!Wide) return Fail(Ops[1].Column, "immediate " + std::to_string(V.Constant) + " does not fit in 32 bits");
          // Level 0 is 16 bits and level 1 is 32. Only the signed range counts for the short form,
          // so 0xFFFF takes 32 bits.
          Bits = Choose(S, FitsSigned(V.Constant, 16) ? 0 : 1, 1) == 0 ? 16 : 32;
        }
        Chosen = M.ImmediateBits == 0 || M.OperationBits == 0;
        P.Cmpi(static_cast<ebc::Op>(M.Opcode), OpBits == 64, Operand(Ops[0], F1), V.Constant, Bits);
        Spelling = "CMPI" + std::to_string(OpBits) + WidthLetter(Bits) + std::string(ebc::Mnemonic(M.Opcode)).substr(4);
        break;
      }
      case Family::Jmp:
      case Family::Call: {
        bool IsCall = M.Kind == Family::Call;
        if (!Count(1, "one operand")) return false;
        const OperandSyntax &O = Ops[0];
        // The dialect's rule: the 'a' suffix, or the operand (a register or memory is the target itself).
        bool Absolute = Rules.OperandDecidesRelative ? !S.Marks.Relative : M.Absolute;
        std::string Base = IsCall ? "CALL" : "JMP";
        std::string Suffix = IsCall ? (M.Native ? "EX" : "") : ConditionText(M.Condition);
        ebc::Cond C = EncoderCondition(M.Condition);
        auto Emit32 = [&](const ebc::Operand &B, bool Relative) {
          IsCall ? P.Call32(B, Relative, M.Native) : P.Jmp32(C, B, Relative);
          Spelling = Base + "32" + Suffix + (Relative ? "" : "a");
        };
        // CALL64 exists only as an absolute call, so Relative has no effect on it and the spelling
        // needs no 'a'.
        auto Emit64 = [&](int64_t V, bool Relative) {
          IsCall ? P.Call64(static_cast<uint64_t>(V), M.Native) : P.Jmp64(C, static_cast<uint64_t>(V), Relative);
          Spelling = Base + "64" + Suffix + (Relative || IsCall ? "" : "a");
        };
        // Applies to jumps only. Comparing the remainder with 0 also catches negative odd offsets,
        // whose remainder is -1.
        auto EvenTarget = [&](int64_t V) {
          if (IsCall || V % 2 == 0) return true;
          return Fail(O.Column,
                      "a jump target must be at an even address (offset or address " + std::to_string(V) + ")");
        };
        // Only the 32-bit form has a register operand, so an open size needs no call to Choose
        // here.
        if (O.Kind == OperandSyntax::Register) {
          if (M.JumpBits == 8 || M.JumpBits == 64) return Fail(O.Column, Name + " takes a target, not a register");
          ebc::Field F;
          if (!OperandField(O, 32, false, F)) return false;
          Chosen = M.JumpBits == 0;
          Emit32(Operand(O, F), !Absolute);
          break;
        }
        Value V;
        if (!ImmediateValue(O, V)) return false;
        // A label or '$'-based address is reached relatively, a plain number is the target.
        if (Rules.OperandDecidesRelative) Absolute = V.Section == kNoSection && !S.Marks.Relative;
        if (V.Section != kNoSection && (Absolute || (IsCall && M.JumpBits == 64))) {
          // An absolute label address: only the 64-bit form has room for a relocated address.
          if (M.JumpBits == 32)
            return Fail(O.Column, "the address of a label takes the 64-bit form (" + Base + "64" + Suffix + ")");
          int64_t Target = AddressOf(V);
          if (!EvenTarget(Target)) return false;
          // The 64-bit form has no operand index, so its address field follows the two leading
          // bytes directly.
          AbsoluteSlot(V, 2);
          Chosen = M.JumpBits == 0;
          Emit64(Target, false);
          break;
        }
        // Takes in relative labels, any written 8-bit form and a written size without the absolute
        // marking. A plain number with no size written is not caught here and is treated as an
        // absolute address further down.
        if (V.Section != kNoSection || M.JumpBits == 8 || (M.JumpBits != 0 && !Absolute)) {
          // Relative: a label from the next instruction, a plain number as the offset itself.
          auto OffsetFor = [&](unsigned Length) {
            // Length is the size of the form being tried: 2, 6 or 10 bytes. From address 0x100,
            // target 0x110 is 14, 10 or 6 bytes away.
            return V.Section == kNoSection ? V.Constant
                                           : static_cast<int64_t>(static_cast<uint64_t>(AddressOf(V)) -
                                                                  static_cast<uint64_t>(Address + Length));
          };
          unsigned Bits = M.JumpBits;
          if (Bits == 0) {
            Chosen = true;
            // Calls have no 8-bit form and start at level 1. A jump over 300 bytes needs 150
            // two-byte steps, beyond the 127 of a signed byte, so it moves to level 1 as well.
            int Needed = IsCall ? 1 : 0;
            if (Needed == 0 && !FitsSigned(OffsetFor(2) / 2, 8)) Needed = 1;  // parity is checked below
            if (Needed == 1 && !FitsSigned(OffsetFor(6), 32)) Needed = 2;
            // May return more than Needed if an earlier pass needed it, so the offset is computed
            // afresh below for the form actually used.
            int Level = Choose(S, Needed, 2);
            Bits = Level == 0 ? 8 : Level == 1 ? 32 : 64;
            if (IsCall && Bits == 64) {
              // No relative CALL64: the absolute form with a relocated address.
              AbsoluteSlot(V, 2);
              Emit64(AddressOf(V), false);
              break;
            }
          }
          if (Bits == 8) {
            // JMP8 stores its offset in two-byte units, so 14 bytes is encoded as 7. The parity
            // test must precede the division, which would silently drop an odd byte.
            int64_t Off = OffsetFor(2);
            if (!EvenTarget(Off)) return false;
            if (!FitsSigned(Off / 2, 8)) {
              return Fail(O.Column, "JMP8 target out of reach: " + std::to_string(Off) + " bytes (-256 to 254 reach)");
            }
            P.Jmp8(C, static_cast<int8_t>(Off / 2));
            Spelling = "JMP8" + Suffix;
          } else if (Bits == 32) {
            int64_t Off = OffsetFor(6);
            if (!EvenTarget(Off)) return false;
            // An offset written as a number may use the unsigned range for its bits; a distance to
            // a label must fit as signed, or the jump would go the other way.
            if (!(V.Section == kNoSection ? FitsEither(Off, 32) : FitsSigned(Off, 32))) {
              return Fail(O.Column, Base + "32 target out of reach: offset " + std::to_string(Off));
            }
            // Register 0 stands for no base here, leaving the immediate as the entire offset.
            Emit32(ebc::R(0, ebc::Imm(Off)), true);
          } else {
            int64_t Off = OffsetFor(10);
            if (!EvenTarget(Off)) return false;
            Emit64(Off, true);
          }
          break;
        }
        // A plain number as an absolute address: the form written, or the smallest that holds it.
        if (!EvenTarget(V.Constant)) return false;
        unsigned Bits = M.JumpBits;
        if (Bits == 0) {
          Chosen = true;
          // The 32-bit immediate is sign-extended, so an address such as 0x80000000 gets the
          // 64-bit form unless 32 bits was written.
          Bits = Choose(S, FitsSigned(V.Constant, 32) ? 0 : 1, 1) == 0 ? 32 : 64;
        }
        if (Bits == 32) {
          if (!FitsEither(V.Constant, 32))
            return Fail(O.Column, "address " + std::to_string(V.Constant) + " does not fit in 32 bits");
          Emit32(ebc::R(0, ebc::Imm(V.Constant)), false);
        } else {
          Emit64(V.Constant, false);
        }
        break;
      }
      case Family::Ret:
        if (!Count(0, "no operands")) return false;
        P.Ret();
        break;
      case Family::Break: {
        if (!Count(1, "one operand, the break code")) return false;
        int64_t Code;
        if (Ops[0].Kind != OperandSyntax::Expression) return Fail(Ops[0].Column, "BREAK takes a number");
        if (!PlainValue(S, Ops[0].A, Code, "the break code")) return false;
        // The break code is cast to one byte below, which would otherwise turn 256 into 0.
        if (Code < 0 || Code > 255)
          return Fail(Ops[0].Column, "break code " + std::to_string(Code) + " does not fit in 8 bits");
        P.Break(static_cast<uint8_t>(Code));
        break;
      }
      case Family::Loadsp:
      case Family::Storesp: {
        bool Load = M.Kind == Family::Loadsp;
        if (!Count(2, Load ? "two operands: [FLAGS], Rn" : "two operands: Rn, [FLAGS] or [IP]")) return false;
        // The dedicated register comes first in LOADSP and second in STORESP; D and G name the
        // operands by role so that the checks are shared.
        const OperandSyntax &D = Ops[Load ? 0 : 1];
        const OperandSyntax &G = Ops[Load ? 1 : 0];
        if (D.Kind != OperandSyntax::Dedicated) return Fail(D.Column, Name + ": FLAGS or IP expected");
        if (G.Kind != OperandSyntax::Register || G.Indirect || G.Field != OperandSyntax::NoField) {
          return Fail(G.Column, Name + ": a direct register without a field expected");
        }
        if (Load) {
          if (D.Reg != 0) return Fail(D.Column, "LOADSP loads FLAGS only; IP is an invalid destination");
          P.Loadsp(D.Reg, G.Reg);
        } else {
          P.Storesp(G.Reg, D.Reg);
        }
        break;
      }
    }
    Out = P.Finish();
    // Comes after the encoding, so a fault in the operands is reported before a misplaced mark.
    if (M.Kind != Family::Movi && S.Marks.Upper) return Fail(S.Marks.Column, "'upper' marks a MOVI");
    if (S.Marks.Opcode != 0 || S.Marks.Operands != 0) {
      // Only bits the VM ignores, so that the bytes run as the instruction written.
      ebc::IgnoredBits Mask = ebc::Ignored(Out[0] | S.Marks.Opcode, Out[1] | S.Marks.Operands);
      // Keeps the marked bits that the VM does examine. A mark of 0x40 under an ignored mask of
      // 0x40 leaves 0 and passes; with that bit absent from the mask, 0x40 remains and is
      // reported.
      uint8_t Opcode = S.Marks.Opcode & static_cast<uint8_t>(~Mask.Opcode);
      uint8_t Operands = S.Marks.Operands & static_cast<uint8_t>(~Mask.Operands);
      if (Opcode != 0 || Operands != 0) {
        char Text[96];
        std::snprintf(Text, sizeof(Text), "%s bits 0x%02X are not ignored by %s", Opcode != 0 ? "opcode" : "operand",
                      Opcode != 0 ? Opcode : Operands, Spelling.empty() ? Name.c_str() : Spelling.c_str());
        return Fail(S.Marks.Column, Text);
      }
      // Marks can only set bits, so the encoder's own bits are kept.
      Out[0] |= S.Marks.Opcode;
      Out[1] |= S.Marks.Operands;
    }
  } catch (const std::invalid_argument &E) {
    return Fail(S.Column, std::string("cannot encode: ") + E.what());
  }
  // A spelling with every size written yields no note, since nothing was picked for the
  // programmer.
  if (Chosen) Note = Spelling;
  return true;
}

}  // namespace ebcasm
