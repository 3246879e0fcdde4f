#include "tools/ebc-cc/DebugInfo.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <functional>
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

}  // namespace

std::vector<VariableBinding> TakeVariableIntrinsics(llvm::Function &F) {
  std::vector<VariableBinding> Bindings;
  std::vector<llvm::Instruction *> Dead;
  for (llvm::Instruction &I : llvm::instructions(F))
    if (auto *D = llvm::dyn_cast<llvm::DbgVariableIntrinsic>(&I)) {
      Dead.push_back(D);
      const llvm::Value *Holder = HasNoExpression(*D) ? D->getVariableLocationOp(0) : nullptr;
      Bindings.push_back({D->getVariable(), Holder, llvm::isa<llvm::DbgDeclareInst>(D)});
    }
  for (llvm::Instruction *I : Dead) I->eraseFromParent();
  return Bindings;
}

FunctionDebug LocateVariables(const llvm::Function &F, const std::string &Symbol,
                              const std::vector<VariableBinding> &Bindings,
                              const std::function<std::optional<int64_t>(const llvm::AllocaInst *)> &AllocaOffset,
                              const std::vector<MInst> &Code) {
  FunctionDebug Out;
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
    Out.Variables.push_back({V, Offset});
  }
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
      std::string Where = V.FrameOffset
                              ? "frame" + std::string(*V.FrameOffset < 0 ? "" : "+") + std::to_string(*V.FrameOffset)
                              : "none";
      Variables += "variable " + Hex8(Start) + " " + (V.Variable->getArg() ? "param " : "local ") +
                   std::to_string(V.Variable->getLine()) + " " + std::to_string(Types.Number(V.Variable->getType())) +
                   " " + Where + " " + Word(V.Variable->getName()) + "\n";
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
