// configdb on arbitrary input. Layout:
//   byte 0        bit 0: no PEI HOBs, bit 1: a variable-lock provider before the start,
//                 bit 2: one after it
//   bytes 1-6     lengths (little-endian 16-bit) of the DXE section, the PEI image and
//                 the PEI patch area that follow, in that order
//   the rest      protocol calls, one opcode byte and its operands each (see Step)
// The driver library starts in a fresh emulated firmware. Findings: a sanitizer report, a
// hang, a firmware failure (TPL misuse, a bad free), a start that succeeds with an
// interface missing, or a start that succeeds on a database whose values lie outside
// their image (the validation at assembly must have refused it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "configdb/database/Database.h"
#include "configdb/services/DriverEntry.h"
#include "configdb/services/TokenEnumeration.h"
#include "hostfw/Firmware.h"
#include "platform/BuildSettings.h"
#include "platform/GetPcdInfoProtocol.h"
#include "platform/PcdProtocol.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"
#include "platform/Pool.h"

extern EFI_HANDLE ProtocolHandle;

namespace {

const EFI_GUID kDriverFile = DRIVER_FILE_GUID_INIT;
const EFI_GUID kPeiHob = PEI_PCD_DB_HOB_GUID_INIT;
const EFI_GUID kTokenGuid = PCD_TOKEN_PROTOCOL_GUID_INIT, kPiGuid = EFI_PCD_PROTOCOL_GUID_INIT;
const EFI_GUID kInfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT, kPiInfoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID_INIT;
constexpr size_t kMostSteps = 256;
// The emulated firmware would hand out any size; a platform's pool ends far earlier. A
// block larger than this fails as the pool of a small board would, so that an image
// claiming gigabytes of zero fill ends in EFI_OUT_OF_RESOURCES instead of a long fill.
constexpr UINTN kLargestPoolBlock = 64u << 10;
EFI_ALLOCATE_POOL HostAllocatePool;

EFI_STATUS EFIAPI BoundedAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Size > kLargestPoolBlock) return EFI_OUT_OF_RESOURCES;
  return HostAllocatePool(Type, Size, Buffer);
}

[[noreturn]] void Finding(const char *What, uint64_t Value = 0) {
  std::fprintf(stderr, "configdb finding: %s (0x%llx)\n", What, (unsigned long long)Value);
  abort();
}

// Operands come from the rest of the input; past its end they read as zero.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  bool Empty() const { return Size == 0; }
  uint64_t Take(unsigned Bytes) {
    uint64_t Value = 0;
    for (unsigned Index = 0; Index < Bytes; Index++) {
      if (Size > 0) {
        Value |= (uint64_t)*Data++ << (8 * Index);
        Size--;
      }
    }
    return Value;
  }
  std::vector<uint8_t> Block(size_t Length) {
    std::vector<uint8_t> Out(Length);
    for (uint8_t &Byte : Out) Byte = (uint8_t)Take(1);
    return Out;
  }
};

struct Session {
  PCD_TOKEN_PROTOCOL *Pcd;
  EFI_PCD_PROTOCOL *PiPcd;
  PCD_TOKEN_INFO_PROTOCOL *Info;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo;
  const EFI_GUID *Space = nullptr;  // the space the last enumeration step returned
  EFI_GUID Scratch{};               // a GUID from the input, kept for the call
};

// The callbacks change the value they are handed within its size.
VOID EFIAPI Flip(const EFI_GUID *, UINTN, VOID *TokenData, UINTN TokenDataSize) {
  if (TokenDataSize != 0 && TokenData == nullptr) Finding("set callback handed a null value of some size");
  if (TokenDataSize != 0) static_cast<uint8_t *>(TokenData)[TokenDataSize - 1] ^= 0x5A;
}
VOID EFIAPI Watch(const EFI_GUID *, UINTN, VOID *TokenData, UINTN TokenDataSize) {
  uint8_t Sum = 0;
  for (UINTN Index = 0; Index < TokenDataSize; Index++) Sum = (uint8_t)(Sum + static_cast<uint8_t *>(TokenData)[Index]);
  volatile uint8_t Seen = Sum;
  (void)Seen;
}
const EFI_PCD_PROTOCOL_CALLBACK Callbacks[] = {Flip, Watch};

// A VPD value lies at a fixed platform address named by the image, which no host
// process has mapped: its reads are left out (the address itself is still asked for).
bool IsVpd(UINTN Token) { return IsValidTokenNumber(Token) && (TokenWord(Token) & TOKEN_VPD_BIT) != 0; }

// Every value but a VPD one lives in its image (HII values in their cache there): a
// started database whose token points elsewhere passed a validation that must keep every
// access inside the image.
void CheckInsideImage(UINTN Token, const VOID *Value, UINTN Size) {
  uint64_t Start = (uint64_t)ImageBytes(TokenImage(Token));
  uint64_t End = Start + TokenImageExtent(Token);
  uint64_t At = (uint64_t)Value;
  if (At < Start || At > End || Size > End - At) Finding("a started database has a value outside its image", Token);
}

// A token number: mostly among the database's own, sometimes any 32-bit value.
UINTN TokenNumber(Reader &In) {
  uint64_t Raw = In.Take(2);
  if ((Raw & 0x8000) != 0) return (UINTN)In.Take(4);
  return (UINTN)(Raw % (Database.TotalTokenCount + 2));
}

// A token-space GUID: null, the last space the enumeration returned, or from the input.
const EFI_GUID *SpaceGuid(Session &S, Reader &In) {
  switch (In.Take(1) % 3) {
    case 0: return nullptr;
    case 1: return S.Space;
    default: {
      std::vector<uint8_t> Bytes = In.Block(sizeof(EFI_GUID));
      std::memcpy(&S.Scratch, Bytes.data(), sizeof(EFI_GUID));
      return &S.Scratch;
    }
  }
}

// A non-null space GUID for the Ex members, which require one.
const EFI_GUID *ExSpace(Session &S, Reader &In) {
  const EFI_GUID *Guid = SpaceGuid(S, In);
  return Guid != nullptr ? Guid : &S.Scratch;
}

void CheckInfo(EFI_STATUS Status, EFI_PCD_INFO &Info) {
  if (Status == EFI_SUCCESS && Info.PcdType > EFI_PCD_TYPE_PTR) Finding("info of an unknown type", Info.PcdType);
  if (Info.PcdName != nullptr) {
    if (Status != EFI_SUCCESS) Finding("a failed info call handed out a name");
    volatile size_t Length = std::strlen(Info.PcdName);
    (void)Length;
    hostfw::Firmware::Current()->BootServices()->FreePool(Info.PcdName);
  }
}

void Step(Session &S, Reader &In) {
  uint8_t Opcode = (uint8_t)In.Take(1);
  switch (Opcode % 12) {
    case 0: {  // reads by number
      UINTN Token = TokenNumber(In);
      if (IsVpd(Token)) {
        volatile UINTN Vpd = S.Pcd->GetSize(Token) + (UINTN)S.Pcd->GetPtr(Token);
        (void)Vpd;
        break;
      }
      volatile uint64_t Sink = S.Pcd->Get8(Token) + S.Pcd->Get16(Token) + S.Pcd->Get32(Token) + S.Pcd->Get64(Token) +
                               S.Pcd->GetBool(Token) + S.Pcd->GetSize(Token);
      (void)Sink;
      VOID *Value = S.Pcd->GetPtr(Token);
      UINTN Size = S.Pcd->GetSize(Token);
      if (IsValidTokenNumber(Token)) CheckInsideImage(Token, Value, Size);
      if (Value != nullptr && Size != 0) {
        volatile uint8_t Last = static_cast<uint8_t *>(Value)[Size - 1];
        (void)Last;
      }
      break;
    }
    case 1: {  // reads in a space
      const EFI_GUID *Guid = ExSpace(S, In);
      UINTN Token = (UINTN)In.Take(4);
      if (IsVpd(FindExToken(Guid, (UINT32)Token))) break;
      volatile uint64_t Sink = S.PiPcd->Get8(Guid, Token) + S.PiPcd->Get16(Guid, Token) + S.PiPcd->Get32(Guid, Token) +
                               S.PiPcd->Get64(Guid, Token) + S.PiPcd->GetBool(Guid, Token) +
                               S.PiPcd->GetSize(Guid, Token) + S.Pcd->GetSizeInSpace(Guid, Token);
      (void)Sink;
      VOID *Value = S.PiPcd->GetPtr(Guid, Token);
      UINTN Size = S.PiPcd->GetSize(Guid, Token);
      if (Value != nullptr && Size != 0) {
        volatile uint8_t Last = static_cast<uint8_t *>(Value)[Size - 1];
        (void)Last;
      }
      break;
    }
    case 2: {  // scalar writes by number
      UINTN Token = TokenNumber(In);
      uint64_t Value = In.Take(8);
      switch (In.Take(1) % 5) {
        case 0: S.Pcd->Set8(Token, (UINT8)Value); break;
        case 1: S.Pcd->Set16(Token, (UINT16)Value); break;
        case 2: S.Pcd->Set32(Token, (UINT32)Value); break;
        case 3: S.Pcd->Set64(Token, Value); break;
        default: S.Pcd->SetBool(Token, (BOOLEAN)Value); break;
      }
      break;
    }
    case 3: {  // scalar writes in a space
      const EFI_GUID *Guid = ExSpace(S, In);
      UINTN Token = (UINTN)In.Take(4);
      uint64_t Value = In.Take(8);
      switch (In.Take(1) % 5) {
        case 0: S.PiPcd->Set8(Guid, Token, (UINT8)Value); break;
        case 1: S.PiPcd->Set16(Guid, Token, (UINT16)Value); break;
        case 2: S.PiPcd->Set32(Guid, Token, (UINT32)Value); break;
        case 3: S.PiPcd->Set64(Guid, Token, Value); break;
        default: S.PiPcd->SetBool(Guid, Token, (BOOLEAN)Value); break;
      }
      break;
    }
    case 4:
    case 5: {  // pointer writes: by number, or in a space
      bool InSpace = Opcode % 12 == 5;
      const EFI_GUID *Guid = InSpace ? ExSpace(S, In) : nullptr;
      UINTN Token = InSpace ? (UINTN)In.Take(4) : TokenNumber(In);
      UINTN Capacity = (UINTN)In.Take(2) % 600;
      std::vector<uint8_t> Buffer = In.Block(Capacity);
      UINTN Size = Capacity;
      if (In.Take(1) & 1) Size = (UINTN)In.Take(2);  // a size that may overstate the buffer
      if (Size > Capacity) Size = Capacity;
      UINTN Before = Size;
      EFI_STATUS Status =
          InSpace ? S.PiPcd->SetPtr(Guid, Token, &Size, Buffer.data()) : S.Pcd->SetPtr(Token, &Size, Buffer.data());
      if (Status == EFI_SUCCESS && Size != Before) Finding("a pointer write that succeeded changed the size", Size);
      break;
    }
    case 6:
    case 7: {  // callback register and cancel
      const EFI_GUID *Guid = SpaceGuid(S, In);
      UINTN Token = Guid == nullptr ? TokenNumber(In) : (UINTN)In.Take(4);
      EFI_PCD_PROTOCOL_CALLBACK Function = Callbacks[In.Take(1) & 1];
      if (Opcode % 12 == 6) {
        S.PiPcd->CallbackOnSet(Guid, Token, Function);
      } else {
        S.PiPcd->CancelCallback(Guid, Token, Function);
      }
      break;
    }
    case 8: {  // one enumeration step of tokens
      const EFI_GUID *Guid = SpaceGuid(S, In);
      UINTN Token = In.Take(1) & 1 ? (UINTN)In.Take(4) : TokenNumber(In);
      S.PiPcd->GetNextToken(Guid, &Token);
      break;
    }
    case 9: {  // one enumeration step of token spaces
      const EFI_GUID *Guid = In.Take(1) & 1 ? S.Space : SpaceGuid(S, In);
      EFI_STATUS Status = S.PiPcd->GetNextTokenSpace(&Guid);
      if (Status == EFI_SUCCESS && Guid != nullptr) {
        // The GUID lies in the image, at any byte address.
        EFI_GUID Copy;
        std::memcpy(&Copy, Guid, sizeof(Copy));
        volatile uint32_t First = Copy.Data1;
        (void)First;
        S.Space = Guid;
      } else {
        S.Space = nullptr;
      }
      break;
    }
    case 10: {  // information
      EFI_PCD_INFO Info{};
      const EFI_GUID *Guid = SpaceGuid(S, In);
      UINTN Token = Guid == nullptr ? TokenNumber(In) : (UINTN)In.Take(4);
      CheckInfo(S.PiInfo->GetInfo(Guid, Token, &Info), Info);
      Info = {};
      CheckInfo(S.Info->GetInfo(TokenNumber(In), &Info), Info);
      break;
    }
    default: {  // SKU
      volatile UINTN Sku = S.PiInfo->GetSku() + S.Info->GetSku();
      (void)Sku;
      S.PiPcd->SetSku((UINTN)In.Take(1) & 1 ? In.Take(8) : In.Take(1));
      break;
    }
  }
}

std::span<const uint8_t> Part(const uint8_t *&Data, size_t &Size, size_t Length) {
  if (Length > Size) Length = Size;
  std::span<const uint8_t> Out(Data, Length);
  Data += Length;
  Size -= Length;
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 7) return 0;
  uint8_t Flags = Data[0];
  size_t Lengths[3];
  for (int Index = 0; Index < 3; Index++) Lengths[Index] = Data[1 + 2 * Index] | Data[2 + 2 * Index] << 8;
  Data += 7;
  Size -= 7;
  std::span<const uint8_t> Dxe = Part(Data, Size, Lengths[0]);
  std::span<const uint8_t> Pei = Part(Data, Size, Lengths[1]);
  std::span<const uint8_t> Patches = Part(Data, Size, Lengths[2]);

  hostfw::Firmware Fw;
  Fw.SetFailureHook([](const std::string &Message) {
    std::fprintf(stderr, "firmware: %s\n", Message.c_str());
    Finding("the emulated firmware reported a failure");
  });
  HostAllocatePool = Fw.BootServices()->AllocatePool;
  Fw.BootServices()->AllocatePool = BoundedAllocatePool;
  Fw.AddFvRawSection(kDriverFile, Dxe);
  if ((Flags & 1) == 0) {
    Fw.AddGuidHob(kPeiHob, Pei);
    Fw.AddGuidHob(kPeiHob, Patches);
  }
  if (Flags & 2) Fw.InstallVariableLock();
  EFI_HANDLE Image = Fw.CreateHostImageHandle("configdb");
  // The driver library starts once per process in the product; here once per input.
  ProtocolHandle = nullptr;
  TokenSpacesBuilt = FALSE;
  EFI_STATUS Status = DriverImageEntry(Image, Fw.SystemTable());

  Session S{(PCD_TOKEN_PROTOCOL *)Fw.LocateProtocol(kTokenGuid), (EFI_PCD_PROTOCOL *)Fw.LocateProtocol(kPiGuid),
            (PCD_TOKEN_INFO_PROTOCOL *)Fw.LocateProtocol(kInfoGuid),
            (EFI_GET_PCD_INFO_PROTOCOL *)Fw.LocateProtocol(kPiInfoGuid)};
  bool Any = S.Pcd || S.PiPcd || S.Info || S.PiInfo;
  bool All = S.Pcd && S.PiPcd && S.Info && S.PiInfo;
  if (Status != EFI_SUCCESS) {
    if (Any) Finding("a failed start left an interface installed", Status);
    return 0;
  }
  if (!All) Finding("a start that succeeded left an interface out");
  if (Flags & 4) Fw.InstallVariableLock();
  Reader In{Data, Size};
  for (size_t Count = 0; Count < kMostSteps && !In.Empty(); Count++) Step(S, In);
  if (Fw.CurrentTpl() != TPL_APPLICATION) Finding("the TPL stayed raised", Fw.CurrentTpl());
  return 0;
}
