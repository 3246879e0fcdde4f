#include "bench/bytevm/engine/Workloads.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bytevm/driver/ExceptionDispatch.h"
#include "tests/support/EbcVmFrame.h"

using ebc::At;
using ebc::Cond;
using ebc::Imm;
using ebc::Nat;
using ebc::Op;
using ebc::R;

namespace {

// ALU: a 64-bit linear congruential generator folded into an accumulator.
constexpr uint64_t kAluRounds = 20000;
constexpr uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr uint64_t kLcgIncrement = 1442695040888963407ULL;

ebc::Program BuildAlu() {
  ebc::Program P;
  ebc::Label Loop = P.NewLabel();
  P.Bind(Loop)
      .DataOp(Op::MUL, true, R(2), R(4))
      .DataOp(Op::ADD, true, R(2), R(6))
      .Mov(Op::MOVqq, R(7), R(2))
      .DataOp(Op::SHR, true, R(7), R(5, Imm(32)))  // by 33
      .DataOp(Op::XOR, true, R(3), R(7))
      .DataOp(Op::SUB, true, R(1), R(5))
      .Cmpi(Op::CMPIeq, true, R(1), 0)
      .Jmp8(Cond::IfClear, Loop)
      .Mov(Op::MOVqq, R(7), R(3))
      .Ret();
  return P;
}
void SetupAlu(EBC_VM_STATE &S) {
  S.R[1] = kAluRounds;
  S.R[2] = 12345;
  S.R[3] = 0;
  S.R[4] = kLcgMultiplier;
  S.R[5] = 1;
  S.R[6] = kLcgIncrement;
}
uint64_t NativeAlu() {
  volatile uint64_t Seed = 12345;
  uint64_t X = Seed;
  uint64_t Acc = 0;
  for (uint64_t I = kAluRounds; I != 0; I--) {
    X = X * kLcgMultiplier + kLcgIncrement;
    Acc ^= X >> 33;
  }
  return Acc;
}

// Memory copy: 64-bit words from one buffer to another.
constexpr size_t kCopyWords = 4096;
uint64_t CopySource[kCopyWords];
uint64_t CopyTarget[kCopyWords];

ebc::Program BuildCopy() {
  ebc::Program P;
  ebc::Label Loop = P.NewLabel();
  P.Bind(Loop)
      .Mov(Op::MOVqq, At(2), At(1))
      .DataOp(Op::ADD, true, R(1), R(5, Imm(7)))  // 8 bytes on
      .DataOp(Op::ADD, true, R(2), R(5, Imm(7)))
      .DataOp(Op::SUB, true, R(3), R(5))
      .Cmpi(Op::CMPIeq, true, R(3), 0)
      .Jmp8(Cond::IfClear, Loop)
      .Mov(Op::MOVqq, R(7), At(4))
      .Ret();
  return P;
}
void SetupCopy(EBC_VM_STATE &S) {
  S.R[1] = reinterpret_cast<uint64_t>(CopySource);
  S.R[2] = reinterpret_cast<uint64_t>(CopyTarget);
  S.R[3] = kCopyWords;
  S.R[4] = reinterpret_cast<uint64_t>(&CopyTarget[kCopyWords - 1]);
  S.R[5] = 1;
}
uint64_t NativeCopy() {
  volatile uint64_t *Source = CopySource;
  volatile uint64_t *Target = CopyTarget;
  for (size_t I = 0; I < kCopyWords; I++) {
    Target[I] = Source[I];
  }
  return Target[kCopyWords - 1];
}

// CRC-32, bit by bit, of a buffer.
constexpr size_t kCrcBytes = 1024;
uint8_t CrcData[kCrcBytes];

ebc::Program BuildCrc() {
  ebc::Program P;
  ebc::Label Outer = P.NewLabel();
  ebc::Label Inner = P.NewLabel();
  ebc::Label Skip = P.NewLabel();
  P.Bind(Outer)
      .Mov(Op::MOVbw, R(6), At(1))
      .DataOp(Op::XOR, false, R(3), R(6))
      .Movi(64, R(7), 8, 16)
      .Bind(Inner)
      .Mov(Op::MOVqq, R(6), R(3))
      .DataOp(Op::AND, false, R(6), R(5))
      .DataOp(Op::SHR, false, R(3), R(5))
      .Cmpi(Op::CMPIeq, false, R(6), 0)
      .Jmp8(Cond::IfSet, Skip)
      .DataOp(Op::XOR, false, R(3), R(4))
      .Bind(Skip)
      .DataOp(Op::SUB, false, R(7), R(5))
      .Cmpi(Op::CMPIeq, false, R(7), 0)
      .Jmp8(Cond::IfClear, Inner)
      .DataOp(Op::ADD, true, R(1), R(5))
      .DataOp(Op::SUB, true, R(2), R(5))
      .Cmpi(Op::CMPIeq, true, R(2), 0)
      .Jmp8(Cond::IfClear, Outer)
      .DataOp(Op::NOT, false, R(7), R(3))
      .Ret();
  return P;
}
void SetupCrc(EBC_VM_STATE &S) {
  S.R[1] = reinterpret_cast<uint64_t>(CrcData);
  S.R[2] = kCrcBytes;
  S.R[3] = 0xFFFFFFFF;
  S.R[4] = 0xEDB88320;
  S.R[5] = 1;
}
uint64_t NativeCrc() {
  volatile const uint8_t *Data = CrcData;
  uint32_t Crc = 0xFFFFFFFF;
  for (size_t I = 0; I < kCrcBytes; I++) {
    Crc ^= Data[I];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) != 0 ? (Crc >> 1) ^ 0xEDB88320 : Crc >> 1;
    }
  }
  return ~Crc;
}

// Recursive calls: fib(n) with the argument on the VM stack.
constexpr uint64_t kFibN = 18;

ebc::Program BuildFib() {
  ebc::Program P;
  ebc::Label Fib = P.NewLabel();
  ebc::Label Recurse = P.NewLabel();
  P.Push(true, R(1)).Call(Fib).Pop(true, R(1)).Ret();
  P.Bind(Fib)
      .Mov(Op::MOVqw, R(1), At(0, Nat(2)))  // the argument, above the return address and saved frame
      .Cmpi(Op::CMPIugte, true, R(1), 2)
      .Jmp8(Cond::IfSet, Recurse)
      .Mov(Op::MOVqq, R(7), R(1))
      .Ret()
      .Bind(Recurse)
      .Push(true, R(1))
      .DataOp(Op::SUB, true, R(1), R(5))
      .Push(true, R(1))
      .Call(Fib)
      .Pop(true, R(1))
      .Push(true, R(7))
      .DataOp(Op::SUB, true, R(1), R(5))
      .Push(true, R(1))
      .Call(Fib)
      .Pop(true, R(1))
      .Pop(true, R(2))
      .Pop(true, R(1))
      .DataOp(Op::ADD, true, R(7), R(2))
      .Ret();
  return P;
}
void SetupFib(EBC_VM_STATE &S) {
  S.R[1] = kFibN;
  S.R[5] = 1;
}
uint64_t NativeFibOf(uint64_t N) { return N < 2 ? N : NativeFibOf(N - 1) + NativeFibOf(N - 2); }
uint64_t NativeFib() {
  volatile uint64_t N = kFibN;
  return NativeFibOf(N);
}

// Struct walk: a linked list of records addressed through natural indexes.
struct Node {
  Node *Next;      // +0n
  uint32_t Value;  // +1n
  uint32_t Spare;
  uint64_t Weight;  // +1n+8
  uint64_t Extra;   // +2n+8
};
constexpr size_t kNodes = 2048;
Node Nodes[kNodes];

ebc::Program BuildWalk() {
  ebc::Program P;
  ebc::Label Loop = P.NewLabel();
  P.Bind(Loop)
      .Mov(Op::MOVdw, R(6), At(1, Nat(1)))
      .DataOp(Op::ADD, true, R(3), R(6))
      .Mov(Op::MOVnw, R(6), At(1, Nat(1, 8)))
      .DataOp(Op::ADD, true, R(3), R(6))
      .Mov(Op::MOVnw, R(6), At(1, Nat(2, 8)))
      .DataOp(Op::XOR, true, R(3), R(6))
      .Mov(Op::MOVnw, R(1), At(1))
      .Cmpi(Op::CMPIeq, true, R(1), 0)
      .Jmp8(Cond::IfClear, Loop)
      .Mov(Op::MOVqq, R(7), R(3))
      .Ret();
  return P;
}
void SetupWalk(EBC_VM_STATE &S) {
  S.R[1] = reinterpret_cast<uint64_t>(&Nodes[0]);
  S.R[3] = 0;
}
uint64_t NativeWalk() {
  Node *volatile Head = &Nodes[0];
  uint64_t Sum = 0;
  for (Node *N = Head; N != nullptr; N = N->Next) {
    Sum += N->Value;
    Sum += N->Weight;
    Sum ^= N->Extra;
  }
  return Sum;
}

void FillData() {
  for (size_t I = 0; I < kCopyWords; I++) {
    CopySource[I] = I * 0x9E3779B97F4A7C15ULL;
  }
  for (size_t I = 0; I < kCrcBytes; I++) {
    CrcData[I] = static_cast<uint8_t>(I * 7 + 3);
  }
  // Visit the nodes in a scattered order, as a real list would be.
  size_t Index = 0;
  for (size_t I = 0; I < kNodes; I++) {
    size_t Next = (Index + 1237) % kNodes;
    Nodes[Index] = {I + 1 < kNodes ? &Nodes[Next] : nullptr, static_cast<uint32_t>(I), 0, I * 3, I << 20};
    Index = Next;
  }
}

}  // namespace

const std::vector<Workload> &Workloads() {
  static const std::vector<Workload> List = [] {
    FillData();
    return std::vector<Workload>{
        {"alu", BuildAlu, SetupAlu, NativeAlu, "CAlu",
         [] {
           return std::vector<uint64_t>{12345, kAluRounds};
         }},
        {"memcopy", BuildCopy, SetupCopy, NativeCopy, "CCopy",
         [] {
           return std::vector<uint64_t>{reinterpret_cast<uint64_t>(CopySource), reinterpret_cast<uint64_t>(CopyTarget),
                                        kCopyWords};
         }},
        {"crc32", BuildCrc, SetupCrc, NativeCrc, "CCrc",
         [] {
           return std::vector<uint64_t>{reinterpret_cast<uint64_t>(CrcData), kCrcBytes};
         }},
        {"calls", BuildFib, SetupFib, NativeFib, "CFib", [] { return std::vector<uint64_t>{kFibN}; }},
        {"structwalk", BuildWalk, SetupWalk, NativeWalk, "CWalk",
         [] { return std::vector<uint64_t>{reinterpret_cast<uint64_t>(&Nodes[0])}; }},
    };
  }();
  return List;
}

VmRunner::VmRunner(const Workload &W) : Work(W), Stack(64 * 1024 / 8), Code(W.Build().Finish()) {}

VmRunner::VmRunner(const Workload &W, const std::string &Directory)
    : Work(W), Stack(64 * 1024 / 8), Arguments(W.CArguments()), C(true) {
  std::string Path = Directory + "/" + W.CFunction + ".bin";
  FILE *File = std::fopen(Path.c_str(), "rb");
  if (!File) throw std::runtime_error(Path + ": cannot read");
  for (int Byte; (Byte = std::fgetc(File)) != EOF;) Code.push_back(static_cast<uint8_t>(Byte));
  std::fclose(File);
}

void VmRunner::Prepare() {
  ebc::PrepareEntryFrame(State, Stack, reinterpret_cast<uint64_t>(Code.data()));
  if (!C) {
    Work.Setup(State);
    return;
  }
  // The entry frame again, with the arguments between it and the guard word.
  size_t Count = Arguments.size();
  for (size_t K = 0; K < Count; K++) Stack[Stack.size() - 1 - Count + K] = Arguments[K];
  Stack[Stack.size() - 2 - Count] = 0;
  Stack[Stack.size() - 3 - Count] = ebc::kReturnMarker;
  State.R[0] = State.StackGuardAddress - 8 * (Count + 2);
  State.ReturnSlotAddress = State.R[0];
}

uint64_t VmRunner::Run() {
  Prepare();
  RunVmLoop(&State);
  return State.R[7];
}

namespace {
uint64_t StepCount;
VOID EFIAPI CountStep(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) { StepCount++; }
}  // namespace

uint64_t VmRunner::CountInstructions() {
  ExceptionCallbackTable[EXCEPT_EBC_SINGLE_STEP] = CountStep;
  StepCount = 0;
  Prepare();
  State.Flags = FLAGS_SINGLE_STEP;
  RunVmLoop(&State);
  ExceptionCallbackTable[EXCEPT_EBC_SINGLE_STEP] = nullptr;
  if (State.R[7] != Work.Native()) {
    throw std::runtime_error(std::string(Work.Name) + ": EBC and native results differ");
  }
  return StepCount;
}
