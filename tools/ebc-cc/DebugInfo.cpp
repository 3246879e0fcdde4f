#include "tools/ebc-cc/DebugInfo.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/IntrinsicInst.h"
#include "tools/ebc-cc/CodeGen.h"
#include "tools/ebc-cc/MachineQueries.h"
#include "tools/host-support/ImageIdentity.h"

namespace ebccc {
namespace {

std::string Hex8(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%08" PRIX64, Value);
  return Text;
}

std::string FrameWord(int64_t Offset) { return "frame" + std::string(Offset < 0 ? "" : "+") + std::to_string(Offset); }

// A name at the end of its line ("unsigned int" keeps its space): anonymous ones as "-".
std::string Word(llvm::StringRef Name) {
  if (Name.empty() || Name.find_first_of("\t\n\r") != llvm::StringRef::npos) return "-";
  return Name.str();
}

// The type table: each type gets its number when first named, and its line (with its
// members) once every type named before it has been written.
class TypeTable {
 public:
  unsigned Number(const llvm::DIType *T) {
    // Qualifiers are looked through: the debugger shows values, which they do not change.
    while (auto *D = llvm::dyn_cast_or_null<llvm::DIDerivedType>(T)) {
      unsigned Tag = D->getTag();
      if (Tag != llvm::dwarf::DW_TAG_const_type && Tag != llvm::dwarf::DW_TAG_volatile_type &&
          Tag != llvm::dwarf::DW_TAG_restrict_type && Tag != llvm::dwarf::DW_TAG_atomic_type)
        break;
      T = D->getBaseType();
    }
    if (T == nullptr) return 0;
    auto [It, New] = Numbers.try_emplace(T, static_cast<unsigned>(Pending.size() + 1));
    if (New) Pending.push_back(T);
    return It->second;
  }

  std::string Lines() {
    std::string Text;
    for (size_t K = 0; K < Pending.size(); ++K)
      if (Pending[K]) Text += Describe(static_cast<unsigned>(K + 1), Pending[K]);
    return Text;
  }

 private:
  std::string Describe(unsigned N, const llvm::DIType *T) {
    std::string Head = "type " + std::to_string(N) + " ";
    uint64_t Size = T->getSizeInBits() / 8;
    if (auto *B = llvm::dyn_cast<llvm::DIBasicType>(T)) {
      unsigned E = B->getEncoding();
      const char *Kind = E == llvm::dwarf::DW_ATE_boolean                                          ? "bool"
                         : E == llvm::dwarf::DW_ATE_signed_char                                    ? "char"
                         : E == llvm::dwarf::DW_ATE_signed                                         ? "signed"
                         : E == llvm::dwarf::DW_ATE_unsigned_char && B->getName().contains("char") ? "uchar"
                                                                                                   : "unsigned";
      return Head + "int " + std::to_string(Size) + " " + Kind + " " + Word(B->getName()) + "\n";
    }
    if (auto *D = llvm::dyn_cast<llvm::DIDerivedType>(T)) {
      unsigned Base = Number(D->getBaseType());
      switch (D->getTag()) {
        case llvm::dwarf::DW_TAG_pointer_type:
        case llvm::dwarf::DW_TAG_reference_type: return Head + "pointer " + std::to_string(Base) + "\n";
        case llvm::dwarf::DW_TAG_typedef:
          return Head + "typedef " + std::to_string(Base) + " " + Word(D->getName()) + "\n";
        default: return Head + "typedef " + std::to_string(Base) + " -\n";
      }
    }
    if (auto *C = llvm::dyn_cast<llvm::DICompositeType>(T)) {
      switch (C->getTag()) {
        case llvm::dwarf::DW_TAG_array_type: {
          // int A[2][3]: an array of 2 arrays of 3, the last bound innermost.
          unsigned Element = Number(C->getBaseType());
          std::vector<uint64_t> Counts;
          for (const llvm::DINode *E : C->getElements())
            if (auto *S = llvm::dyn_cast<llvm::DISubrange>(E)) {
              auto *Count = S->getCount().dyn_cast<llvm::ConstantInt *>();
              Counts.push_back(Count && Count->getSExtValue() > 0 ? Count->getZExtValue() : 0);
            }
          if (Counts.empty()) Counts.push_back(0);
          std::string Text;
          for (size_t K = Counts.size(); K-- > 1;) {
            unsigned Inner = static_cast<unsigned>(Pending.size() + 1);
            Pending.push_back(nullptr);  // a number of its own, described here
            Text += "type " + std::to_string(Inner) + " array " + std::to_string(Element) + " " +
                    std::to_string(Counts[K]) + "\n";
            Element = Inner;
          }
          return Text + Head + "array " + std::to_string(Element) + " " + std::to_string(Counts[0]) + "\n";
        }
        case llvm::dwarf::DW_TAG_enumeration_type: {
          std::string Text = Head + "enum " + std::to_string(Size) + " " + Word(C->getName()) + "\n";
          for (const llvm::DINode *E : C->getElements())
            if (auto *En = llvm::dyn_cast<llvm::DIEnumerator>(E))
              Text += "enumerator " + std::to_string(N) + " " + std::to_string(En->getValue().getSExtValue()) + " " +
                      Word(En->getName()) + "\n";
          return Text;
        }
        case llvm::dwarf::DW_TAG_structure_type:
        case llvm::dwarf::DW_TAG_union_type: {
          bool Union = C->getTag() == llvm::dwarf::DW_TAG_union_type;
          std::string Text =
              Head + (Union ? "union " : "struct ") + std::to_string(Size) + " " + Word(C->getName()) + "\n";
          for (const llvm::DINode *E : C->getElements())
            if (auto *M = llvm::dyn_cast<llvm::DIDerivedType>(E); M && M->getTag() == llvm::dwarf::DW_TAG_member) {
              // A bit-field names its storage: offset and bits within it follow the name.
              std::string Bits = M->isBitField() ? " " + std::to_string(M->getOffsetInBits() % 8) + ":" +
                                                       std::to_string(M->getSizeInBits())
                                                 : "";
              Text += "member " + std::to_string(N) + " " + std::to_string(M->getOffsetInBits() / 8) + " " +
                      std::to_string(Number(M->getBaseType())) + " " + Word(M->getName()) + Bits + "\n";
            }
          return Text;
        }
        default: break;
      }
    }
    if (llvm::isa<llvm::DISubroutineType>(T)) return Head + "function\n";
    if (T == nullptr) return "";
    return Head + "int " + std::to_string(Size) + " unsigned " + Word(T->getName()) + "\n";
  }

  std::map<const llvm::DIType *, unsigned> Numbers;
  std::vector<const llvm::DIType *> Pending;
};

bool HasNoExpression(const llvm::DbgVariableIntrinsic &D) { return D.getExpression()->getNumElements() == 0; }

// A value of Bits bits that a register or an 8-byte slot holds in its low bytes.
bool FitsRegister(const llvm::Value *V, std::optional<uint64_t> Bits) {
  llvm::Type *T = V->getType();
  uint64_t Own = T->isPointerTy() ? 64 : T->isIntegerTy() ? T->getIntegerBitWidth() : 0;
  return Bits && Own == *Bits && Own % 8 == 0 && Own >= 8 && Own <= 64;
}

// Whether the variable of Uses can be followed through the code: each binding a value
// made right there (whose tagged stores then mark the binding), an argument bound at the
// entry, a phi that is the variable's first binding in its block and whose every input
// is what the variable was last bound to in the block it comes from (its stores at the
// ends of those blocks then change nothing the variable shows), or a constant before any
// value in its block: from that block's label (Clear gets the blocks but the entry, where
// nothing is known yet) the variable shows nothing until its next binding.
bool Followable(const std::vector<const VariableBinding *> &Uses, const std::vector<bool> &Made,
                const std::function<size_t(const llvm::Value *)> &TagOf, std::vector<const llvm::BasicBlock *> &Clear) {
  if (Uses.empty()) return false;
  std::optional<uint64_t> Bits;
  if (llvm::Optional<uint64_t> Size = Uses[0]->Variable->getSizeInBits()) Bits = *Size;
  auto LastIn = [&](const llvm::BasicBlock *B) -> const llvm::Value * {
    const llvm::Value *Last = nullptr;
    for (const VariableBinding *U : Uses)
      if (U->Block == B) Last = U->Holder;
    return Last;
  };
  for (size_t N = 0; N < Uses.size(); ++N) {
    const VariableBinding *B = Uses[N];
    if (B->Declared || B->Holder == nullptr) return false;
    bool FirstInBlock = true, NoValueBefore = true;
    for (size_t E = 0; E < N; ++E)
      if (Uses[E]->Block == B->Block) {
        FirstInBlock = false;
        NoValueBefore &= llvm::isa<llvm::Constant>(Uses[E]->Holder);
      }
    if (llvm::isa<llvm::Constant>(B->Holder)) {
      if (!NoValueBefore) return false;
      if (!B->Block->isEntryBlock()) Clear.push_back(B->Block);
      continue;
    }
    if (!FitsRegister(B->Holder, Bits)) return false;
    if (llvm::isa<llvm::Argument>(B->Holder)) {
      if (!B->AtDefinition) return false;
      continue;
    }
    size_t T = TagOf(B->Holder);
    if (T == 0 || !Made[T - 1]) return false;
    if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(B->Holder)) {
      if (Phi->getParent() != B->Block || !FirstInBlock) return false;
      for (unsigned K = 0; K < Phi->getNumIncomingValues(); ++K)
        if (LastIn(Phi->getIncomingBlock(K)) != Phi->getIncomingValue(K)) return false;
    } else if (!B->AtDefinition) {
      return false;
    }
  }
  return true;
}

// Where a value is: a register (1-7), or with Register 0 the slot at R0 + Offset.
struct Place {
  unsigned Register;
  int64_t Offset;
  auto operator<=>(const Place &) const = default;
};

// What is known before an instruction on every path to it: which tagged value each
// place holds, and which value each followed variable was last bound to.
struct Known {
  bool Reached = false;
  std::map<Place, size_t> Holds;
  std::map<size_t, size_t> Current;  // variable number: tag

  // Keeps what both know; whether this changed.
  bool Meet(const Known &Other) {
    if (!Other.Reached) return false;
    if (!Reached) {
      *this = Other;
      return true;
    }
    bool Changed = false;
    auto Keep = [&](auto &Mine, const auto &Theirs) {
      for (auto It = Mine.begin(); It != Mine.end();) {
        auto T = Theirs.find(It->first);
        if (T != Theirs.end() && T->second == It->second) {
          ++It;
          continue;
        }
        It = Mine.erase(It);
        Changed = true;
      }
    };
    Keep(Holds, Other.Holds);
    Keep(Current, Other.Current);
    return Changed;
  }

  void Forget(size_t Tag) {
    std::erase_if(Holds, [&](const auto &E) { return E.second == Tag; });
  }
  void ForgetSlots(int64_t From, int64_t To) {
    std::erase_if(Holds,
                  [&](const auto &E) { return E.first.Register == 0 && E.first.Offset > From && E.first.Offset < To; });
  }
};

std::optional<Place> PlaceOf(const MOperand &O) {
  if (IsPlainRegister(O)) return Place{O.Reg, 0};
  if (std::optional<int64_t> S = SlotOffset(O)) return Place{0, *S};
  return std::nullopt;
}

// Known after I, from Before; Bound[T] are the variables bound to tag T's value.
void Step(const MInst &I, Known &K, const std::vector<std::vector<size_t>> &Bound, const std::vector<size_t> &Stores) {
  if (I.Kind == MKind::Label || I.Kind == MKind::Comment) return;
  constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
  if (IsCall(I) || I.Kind == MKind::Break) {
    bool Keeps = I.Kind == MKind::Call && I.KeepsSaved;
    std::erase_if(K.Holds,
                  [&](const auto &E) { return E.first.Register != 0 && !(Keeps && IsSaved(E.first.Register)); });
    return;
  }
  if (!HasA(I) || I.Kind == MKind::Cmp || I.Kind == MKind::Cmpi) return;
  if (WritesA(I) && I.A.Reg == kStackPointer) {  // the frame's set-up and release, or the dynamic area's
    K.ForgetSlots(-kAll, kAll);
    return;
  }
  std::optional<Place> To;
  if (WritesA(I)) {
    To = Place{I.A.Reg, 0};
  } else if (I.A.Indirect) {
    To = PlaceOf(I.A);
    if (!To) K.ForgetSlots(-kAll, kAll);  // anywhere
  }
  size_t Made = I.DebugTag == 0 ? 0 : Stores[I.DebugTag - 1], Tag = 0;
  if (IsEightByteMove(I))
    if (std::optional<Place> From = PlaceOf(I.B))
      if (auto It = K.Holds.find(*From); It != K.Holds.end()) Tag = It->second;
  // A store of what its computing instruction just made is a copy.
  bool Copy = Made != 0 && Tag == Made;
  if (Made != 0) Tag = Made;
  if (To) {
    if (To->Register != 0)
      K.Holds.erase(*To);
    else
      K.ForgetSlots(To->Offset - 8, To->Offset + 8);
  }
  if (Made != 0) {
    if (!Copy) K.Forget(Tag);  // an earlier value of the same instruction
    for (size_t V : Bound[Tag]) K.Current[V] = Tag;
  }
  if (To && Tag != 0) K.Holds[*To] = Tag;
}

// Code's instructions' lines in the text WriteCode made of it with Marks (from 1).
std::vector<unsigned> InstructionLines(const std::vector<MInst> &Code, const std::vector<SourceMark> &Marks) {
  std::vector<unsigned> Lines(Code.size());
  unsigned Line = 1;
  size_t M = 0;
  for (size_t K = 0; K < Code.size(); ++K, ++Line) {
    for (; M < Marks.size() && Marks[M].Line == Line; ++M) ++Line;
    Lines[K] = Line;
  }
  return Lines;
}

// The ranges of Out's variables that have no place of their own (LocateVariables).
void FollowVariables(FunctionDebug &Out, const std::vector<const llvm::DILocalVariable *> &Order,
                     std::map<const llvm::DILocalVariable *, std::vector<const VariableBinding *>> &Of,
                     const std::vector<MInst> &Code, const ValueTags &Tags,
                     const std::function<std::string(const llvm::BasicBlock *)> &BlockLabel) {
  // A value counts as made where the passes kept some instruction of each of its stores.
  // A phi needs none: its inputs are what the variable was bound to before (Followable),
  // so where its copy went, the variable's value is still the input's.
  std::vector<size_t> Left(Tags.Stores.size(), 0);
  for (const MInst &I : Code)
    if (I.DebugTag != 0) ++Left[I.DebugTag - 1];
  std::vector<bool> Stored(Tags.Values.size(), false), Lost(Tags.Values.size(), false);
  for (size_t N = 0; N < Tags.Stores.size(); ++N) {
    Stored[Tags.Stores[N] - 1] = true;
    if (Left[N] == 0) Lost[Tags.Stores[N] - 1] = true;
  }
  std::vector<bool> Made(Tags.Values.size());
  for (size_t T = 0; T < Made.size(); ++T)
    Made[T] = !Tags.Spoilt[T] && (llvm::isa<llvm::PHINode>(Tags.Values[T]) || (Stored[T] && !Lost[T]));
  std::map<const llvm::Value *, size_t> TagOfValue;
  for (size_t T = 0; T < Tags.Values.size(); ++T) TagOfValue[Tags.Values[T]] = T + 1;
  std::vector<const llvm::Argument *> Arguments(Tags.Values.size() + 1, nullptr);
  for (const llvm::DILocalVariable *V : Order)
    for (const VariableBinding *B : Of[V])
      if (auto *A = llvm::dyn_cast_or_null<llvm::Argument>(B->Holder);
          A && TagOfValue.emplace(A, Arguments.size()).second)
        Arguments.push_back(A);
  auto TagOf = [&](const llvm::Value *V) -> size_t {
    auto It = TagOfValue.find(V);
    return It == TagOfValue.end() ? 0 : It->second;
  };
  std::map<std::string, size_t> Labels;
  for (size_t K = 0; K < Code.size(); ++K)
    if (Code[K].Kind == MKind::Label) Labels[Code[K].Symbol] = K;
  std::vector<std::vector<size_t>> Bound(Arguments.size());
  std::map<size_t, std::vector<size_t>> ClearAt;  // label: the variables that show nothing from there
  struct PhiEntry {
    size_t Variable, Tag;
    std::vector<size_t> Inputs;
  };
  std::map<size_t, std::vector<PhiEntry>> Phis;  // the label of a phi's block: its variables' phis
  std::vector<size_t> Followed;
  for (size_t N = 0; N < Order.size(); ++N) {
    std::vector<const llvm::BasicBlock *> Clear;
    if (Out.Variables[N].FrameOffset || !Followable(Of[Order[N]], Made, TagOf, Clear)) continue;
    std::vector<size_t> At;
    for (const llvm::BasicBlock *B : Clear)
      if (auto L = Labels.find(BlockLabel(B)); L != Labels.end()) At.push_back(L->second);
    if (At.size() != Clear.size()) continue;
    for (size_t K : At) ClearAt[K].push_back(N);
    Followed.push_back(N);
    for (const VariableBinding *B : Of[Order[N]])
      if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(B->Holder))
        if (auto L = Labels.find(BlockLabel(Phi->getParent())); L != Labels.end()) {
          std::vector<size_t> Inputs;
          for (const llvm::Value *In : Phi->incoming_values())
            if (size_t T = TagOf(In)) Inputs.push_back(T);
          Phis[L->second].push_back({N, TagOf(Phi), Inputs});
        }
    for (const VariableBinding *B : Of[Order[N]])
      if (size_t T = TagOf(B->Holder); T != 0 && std::find(Bound[T].begin(), Bound[T].end(), N) == Bound[T].end())
        Bound[T].push_back(N);
  }
  if (Followed.empty()) return;
  // The arguments are in the slots their caller wrote once the frame is set up.
  size_t Entry = Code.size() > 1 && IsFrameAdjust(Code[1]) ? 2 : 1;
  std::vector<Known> Before(Code.size() + 1);
  Before[0].Reached = true;
  std::vector<size_t> Work{0};
  while (!Work.empty()) {
    size_t K = Work.back();
    Work.pop_back();
    if (K >= Code.size()) continue;
    Known After = Before[K];
    const MInst &I = Code[K];
    Step(I, After, Bound, Tags.Stores);
    if (auto C = ClearAt.find(K); C != ClearAt.end())
      for (size_t V : C->second) After.Current.erase(V);
    if (K + 1 == Entry)
      for (size_t T = Tags.Values.size() + 1; T < Arguments.size(); ++T) {
        After.Holds[{0, Out.Frame + 16 + 8 * static_cast<int64_t>(Arguments[T]->getArgNo())}] = T;
        for (size_t V : Bound[T]) After.Current[V] = T;
      }
    std::vector<size_t> Next;
    if (IsJump(I)) {
      auto L = Labels.find(I.Symbol);
      if (L == Labels.end()) return;  // a jump out of reach: nothing is proven
      Next.push_back(L->second);
    }
    if (I.Kind != MKind::Ret && !(IsJump(I) && I.Cond == ebc::Cond::Always)) Next.push_back(K + 1);
    for (size_t S : Next) {
      auto P = Phis.find(S);
      if (P == Phis.end()) {
        if (Before[S].Meet(After)) Work.push_back(S);
        continue;
      }
      // Into a phi's block the variable is still bound to the phi's input from the block
      // it comes from (Followable), whose value the phi has: where the copy into the phi
      // went, the input's places hold the phi.
      Known Into = After;
      for (const PhiEntry &E : P->second) {
        auto C = Into.Current.find(E.Variable);
        if (C == Into.Current.end() || std::find(E.Inputs.begin(), E.Inputs.end(), C->second) == E.Inputs.end())
          continue;
        size_t Input = C->second;
        for (auto &[Where, T] : Into.Holds)
          if (T == Input) T = E.Tag;
        for (auto &[V, T] : Into.Current)
          if (T == Input) T = E.Tag;
      }
      if (Before[S].Meet(Into)) Work.push_back(S);
    }
  }
  // Where R0 moves other than at the frame's set-up and release (a dynamic area), a slot's
  // offset is not the debugger's.
  bool R0Moves = false;
  for (size_t K = 2; K < Code.size(); ++K)
    R0Moves |= WritesA(Code[K]) && HasA(Code[K]) && Code[K].A.Reg == kStackPointer &&
               !(K + 1 < Code.size() && Code[K + 1].Kind == MKind::Ret);
  for (size_t N : Followed) {
    std::vector<VariableRange> &Ranges = Out.Variables[N].Ranges;
    bool AfterCall = false;
    size_t Previous = 0;  // the last instruction with code before K
    for (size_t K = 0; K < Code.size(); ++K) {
      const MInst &I = Code[K];
      if (I.Kind == MKind::Label || I.Kind == MKind::Comment) continue;
      const Known &At = Before[K];
      std::optional<Place> Where;
      auto Current = At.Current.find(N);
      if (At.Reached && Current != At.Current.end())
        for (const auto &[P, T] : At.Holds)
          // A caller's frame stops at the return address, where only its slots are its own.
          if (T == Current->second && (P.Register == 0 ? !R0Moves : !AfterCall)) {
            Where = P;
            break;
          }
      if (Where) {
        VariableRange *Last = Ranges.empty() ? nullptr : &Ranges.back();
        if (Last && Last->Last == Previous && Last->Register == Where->Register &&
            (Where->Register != 0 || Last->FrameOffset == Where->Offset))
          Last->Last = K;
        else
          Ranges.push_back({K, K, Where->Register, Where->Register == 0 ? Where->Offset : 0});
      }
      AfterCall = IsCall(I);
      Previous = K;
    }
  }
}

}  // namespace

std::vector<VariableBinding> TakeVariableIntrinsics(llvm::Function &F) {
  std::vector<VariableBinding> Bindings;
  std::vector<llvm::Instruction *> Dead;
  for (llvm::BasicBlock &B : F) {
    // The last instruction that makes code, and whether only phis came before.
    const llvm::Instruction *Last = nullptr;
    bool OnlyPhis = true, NoCode = true;
    for (llvm::Instruction &I : B) {
      auto *D = llvm::dyn_cast<llvm::DbgVariableIntrinsic>(&I);
      if (!D) {
        Last = &I;
        OnlyPhis &= llvm::isa<llvm::PHINode>(I);
        auto *A = llvm::dyn_cast<llvm::AllocaInst>(&I);
        NoCode &= A && A->isStaticAlloca();
        continue;
      }
      Dead.push_back(D);
      const llvm::Value *Holder = HasNoExpression(*D) ? D->getVariableLocationOp(0) : nullptr;
      auto *Phi = llvm::dyn_cast_or_null<llvm::PHINode>(Holder);
      bool AtDefinition = Holder && ((Holder == Last && !Phi) || (Phi && Phi->getParent() == &B && OnlyPhis) ||
                                     (llvm::isa<llvm::Argument>(Holder) && B.isEntryBlock() && NoCode));
      Bindings.push_back({D->getVariable(), Holder, llvm::isa<llvm::DbgDeclareInst>(D), AtDefinition, &B});
    }
  }
  for (llvm::Instruction *I : Dead) I->eraseFromParent();
  return Bindings;
}

ValueTags TagVariableStores(const std::vector<VariableBinding> &Bindings,
                            const std::function<std::optional<int64_t>(const llvm::Value *)> &Slot,
                            std::vector<MInst> &Code) {
  ValueTags Tags;
  std::map<int64_t, size_t> OfSlot;
  for (const VariableBinding &B : Bindings) {
    auto *I = llvm::dyn_cast_or_null<llvm::Instruction>(B.Holder);
    if (!I || std::find(Tags.Values.begin(), Tags.Values.end(), I) != Tags.Values.end()) continue;
    Tags.Values.push_back(I);
    Tags.Spoilt.push_back(false);
    if (std::optional<int64_t> S = Slot(I)) OfSlot.emplace(*S, Tags.Values.size());
  }
  for (size_t K = 0; K < Code.size(); ++K) {
    MInst &I = Code[K];
    if (!HasA(I) || !I.A.Indirect || I.Kind == MKind::Cmp || I.Kind == MKind::Cmpi) continue;
    std::optional<int64_t> S = SlotOffset(I.A);
    auto It = S ? OfSlot.find(*S) : OfSlot.end();
    if (It == OfSlot.end()) continue;
    // Only moves into the slot make the value; anything else there is not followed.
    if (I.Kind != MKind::Mov) {
      Tags.Spoilt[It->second - 1] = true;
      continue;
    }
    Tags.Stores.push_back(It->second);
    I.DebugTag = static_cast<uint32_t>(Tags.Stores.size());
    // The instruction that made the register stored, in the same straight-line code.
    if (!IsPlainRegister(I.B)) continue;
    for (size_t J = K; J-- > 0;) {
      MInst &D = Code[J];
      if (EndsBlock(D) || D.DebugTag != 0) break;
      if (Writes(D, I.B.Reg)) {
        D.DebugTag = I.DebugTag;
        break;
      }
      if (HasA(D) && D.A.Indirect) break;  // a store between: keep to the store itself
    }
  }
  return Tags;
}

FunctionDebug LocateVariables(const llvm::Function &F, const std::string &Symbol,
                              const std::vector<VariableBinding> &Bindings,
                              const std::function<std::optional<int64_t>(const llvm::AllocaInst *)> &AllocaOffset,
                              const std::vector<MInst> &Code, const ValueTags &Tags,
                              const std::vector<SourceMark> &Marks,
                              const std::function<std::string(const llvm::BasicBlock *)> &BlockLabel) {
  FunctionDebug Out;
  Out.Lines = InstructionLines(Code, Marks);
  Out.Symbol = Symbol;
  Out.Subprogram = F.getSubprogram();
  if (Code.size() > 1 && IsFrameAdjust(Code[1])) Out.Frame = -Code[1].B.Index.Constant;
  std::vector<int64_t> Written;
  for (size_t K = 0; K < Code.size(); ++K) {
    const MInst &I = Code[K];
    if (IsFrameAdjust(I)) continue;
    if (HasA(I) && I.A.Indirect && (I.Kind == MKind::Mov || I.Kind == MKind::DataOp))
      if (std::optional<int64_t> S = SlotOffset(I.A)) Written.push_back(*S);
  }
  std::vector<const llvm::DILocalVariable *> Order;
  std::map<const llvm::DILocalVariable *, std::vector<const VariableBinding *>> Of;
  auto Own = [&](const llvm::DILocalVariable *V) { return V->getScope()->getSubprogram() == Out.Subprogram; };
  for (const VariableBinding &B : Bindings) {
    if (!Own(B.Variable)) continue;  // an inlined function's
    if (Of[B.Variable].empty()) Order.push_back(B.Variable);
    Of[B.Variable].push_back(&B);
  }
  if (Out.Subprogram)
    for (const llvm::DINode *N : Out.Subprogram->getRetainedNodes())
      if (auto *V = llvm::dyn_cast<llvm::DILocalVariable>(N); V && Own(V) && !Of.count(V)) {
        Of[V];
        Order.push_back(V);
      }
  for (const llvm::DILocalVariable *V : Order) {
    std::optional<int64_t> Offset;
    const std::vector<const VariableBinding *> &Uses = Of[V];
    // Locals lie below the value slots, at offsets from the frame's base that no pass
    // moves.
    if (Uses.size() == 1 && Uses[0]->Declared)
      if (auto *A = llvm::dyn_cast_or_null<llvm::AllocaInst>(Uses[0]->Holder)) Offset = AllocaOffset(A);
    // An argument's value stays in the slot its caller wrote, unless the code writes it.
    auto *Argument = Uses.empty() ? nullptr : llvm::dyn_cast_or_null<llvm::Argument>(Uses[0]->Holder);
    bool AllSame = Argument && std::all_of(Uses.begin(), Uses.end(), [&](const VariableBinding *B) {
                     return !B->Declared && B->Holder == Argument;
                   });
    if (AllSame) {
      int64_t Slot = Out.Frame + 16 + 8 * static_cast<int64_t>(Argument->getArgNo());
      if (std::find(Written.begin(), Written.end(), Slot) == Written.end()) Offset = Slot;
    }
    Out.Variables.push_back({V, Offset, {}});
  }
  FollowVariables(Out, Order, Of, Code, Tags, BlockLabel);
  return Out;
}

std::string FormatDebugInfo(const llvm::Module &M, const MProgram &Program, const ProgramDebug &Debug,
                            const SourceMarks &Marks, const ebcasm::Assembly &Assembled,
                            std::span<const uint8_t> Image) {
  std::string Text = "# ebc-cc debug information: files, functions, lines, types, variables\n" +
                     hostsupport::FormatImageIdentity(hostsupport::IdentifyImage(Image)) + "\n";
  std::unordered_map<unsigned, const ebcasm::ListingLine *> AtLine;
  for (const ebcasm::ListingLine &L : Assembled.Listing)
    if (L.File == 0) AtLine[L.Line] = &L;
  for (size_t K = 0; K < Program.SourceFiles.size(); ++K)
    Text += "file " + std::to_string(K + 1) + " " + Program.SourceFiles[K] + "\n";
  TypeTable Types;
  std::map<std::string, const FunctionDebug *> ByName;
  for (const FunctionDebug &F : Debug.Functions) ByName[F.Symbol] = &F;
  size_t NextMark = 0;
  std::string Lines, Variables;
  for (const SourceMarks::Function &F : Marks.Functions) {
    auto First = AtLine.find(F.First), Last = AtLine.find(F.Last);
    size_t MarksFrom = NextMark;
    while (NextMark < Marks.Marks.size() && Marks.Marks[NextMark].Line <= F.Last) ++NextMark;
    auto Found = ByName.find(F.Name);
    if (First == AtLine.end() || Last == AtLine.end() || (MarksFrom == NextMark && Found == ByName.end())) continue;
    uint32_t Start = First->second->Address, End = Last->second->Address + Last->second->ByteCount;
    const FunctionDebug *D = Found == ByName.end() ? nullptr : Found->second;
    unsigned File = 0, Line = 0;
    if (D && D->Subprogram) {
      Line = D->Subprogram->getLine();
      for (size_t K = MarksFrom; K < NextMark && !File; ++K) File = Marks.Marks[K].File;
    }
    Text += "function " + Hex8(Start) + " " + Hex8(End) + " " + std::to_string(D ? D->Frame : 0) + " " + F.Name + " " +
            std::to_string(File) + " " + std::to_string(Line) + "\n";
    for (size_t K = MarksFrom; K < NextMark; ++K) {
      auto L = AtLine.find(Marks.Marks[K].Line);
      if (L != AtLine.end())
        Lines += "line " + Hex8(L->second->Address) + " " + std::to_string(Marks.Marks[K].File) + " " +
                 std::to_string(Marks.Marks[K].SourceLine) + "\n";
    }
    if (!D) continue;
    for (const VariableLocation &V : D->Variables) {
      std::string Where = V.FrameOffset ? FrameWord(*V.FrameOffset) : "none";
      Variables += "variable " + Hex8(Start) + " " + (V.Variable->getArg() ? "param " : "local ") +
                   std::to_string(V.Variable->getLine()) + " " + std::to_string(Types.Number(V.Variable->getType())) +
                   " " + Where + " " + Word(V.Variable->getName()) + "\n";
      for (const VariableRange &R : V.Ranges) {
        auto From = AtLine.find(F.First - 1 + D->Lines[R.First]), To = AtLine.find(F.First - 1 + D->Lines[R.Last]);
        if (From == AtLine.end() || To == AtLine.end()) continue;
        std::string In = R.Register != 0 ? "r" + std::to_string(R.Register) : FrameWord(R.FrameOffset);
        Variables += "location " + Hex8(From->second->Address) + " " +
                     Hex8(To->second->Address + To->second->ByteCount) + " " + In + "\n";
      }
    }
  }
  std::map<std::string, uint32_t> Symbols;
  for (const ebcasm::Symbol &S : Assembled.Symbols) Symbols[S.Name] = S.Address;
  std::string Globals;
  for (const llvm::GlobalVariable &G : M.globals()) {
    llvm::SmallVector<llvm::DIGlobalVariableExpression *, 1> Expressions;
    G.getDebugInfo(Expressions);
    auto S = Symbols.find(SymbolName(G.getName()));
    for (const llvm::DIGlobalVariableExpression *E : Expressions)
      if (S != Symbols.end() && E->getExpression()->getNumElements() == 0)
        Globals += "global " + Hex8(S->second) + " " + std::to_string(Types.Number(E->getVariable()->getType())) + " " +
                   Word(E->getVariable()->getName()) + "\n";
  }
  return Text + Lines + Types.Lines() + Variables + Globals;
}

}  // namespace ebccc
