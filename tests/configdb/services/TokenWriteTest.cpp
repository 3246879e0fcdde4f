// Scalar and pointer writes of every storage kind, the size checks and the MaxSize
// written back, by global number and by (GUID, Ex number).
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

image::Description WriteDatabase() {
  DescriptionBuilder B;
  B.Add("P8", Phase::Pei, ValueType::Uint8, 1);
  B.Add("P16", Phase::Pei, ValueType::Uint16, 2);
  B.AddPointer("PBuf", Phase::Pei, StorageKind::Data, 8, {1, 2, 3});
  B.Add("P64", Phase::Pei, ValueType::Uint64, 4);
  B.Add("PBool", Phase::Pei, ValueType::Boolean, 1);
  B.Add("PExWord", Phase::Pei, ValueType::Uint32, 5, 0x10, 1);
  B.Add("D32", Phase::Dxe, ValueType::Uint32, 6);
  B.AddPointer("DBuf", Phase::Dxe, StorageKind::Data, 8, {9, 9});
  B.AddPointer("DStr", Phase::Dxe, StorageKind::String, 8, Text("abcd"));
  B.Add("DVpd", Phase::Dxe, ValueType::Uint32, 0).Kind = StorageKind::Vpd;
  B.AddPointer("DVpdBuf", Phase::Dxe, StorageKind::Vpd, 16, {});
  B.AddPointer("DAfter", Phase::Dxe, StorageKind::Data, 4, {7});
  B.Add("DExByte", Phase::Dxe, ValueType::Uint8, 7, 0x20, 1);
  B.AddPointer("DExStr", Phase::Dxe, StorageKind::String, 6, Text("xy"), 0x21, 1);
  return B.Desc;
}

// One scalar set by number (Space < 0) or by (space, Ex number) of Width bytes.
struct ScalarCase {
  const char *Token;
  int Width;  // 1, 2, 4, 8; 0 for SetBool
  uint64_t Value;
  EFI_STATUS Expected;
  uint64_t ReadBack;  // Get64-wide read of the token afterwards, masked to its size
  int Space = -1;
  UINTN Ex = 0;
};

EFI_STATUS ScalarSet(ConfigDb &Db, const ScalarCase &C) {
  if (C.Space < 0) {
    UINTN N = Db.Number(C.Token);
    switch (C.Width) {
      case 1: return Db.Pcd->Set8(N, (UINT8)C.Value);
      case 2: return Db.Pcd->Set16(N, (UINT16)C.Value);
      case 4: return Db.Pcd->Set32(N, (UINT32)C.Value);
      case 8: return Db.Pcd->Set64(N, C.Value);
      default: return Db.Pcd->SetBool(N, (BOOLEAN)C.Value);
    }
  }
  const EFI_GUID *G = Db.Space(C.Space);
  switch (C.Width) {
    case 1: return Db.PiPcd->Set8(G, C.Ex, (UINT8)C.Value);
    case 2: return Db.PiPcd->Set16(G, C.Ex, (UINT16)C.Value);
    case 4: return Db.PiPcd->Set32(G, C.Ex, (UINT32)C.Value);
    case 8: return Db.PiPcd->Set64(G, C.Ex, C.Value);
    default: return Db.PiPcd->SetBool(G, C.Ex, (BOOLEAN)C.Value);
  }
}

TEST(TokenWrite, ScalarWrites) {
  const std::vector<ScalarCase> Cases = {
      {"P8", 1, 0xAB, EFI_SUCCESS, 0xAB},
      {"P16", 2, 0xBEEF, EFI_SUCCESS, 0xBEEF},
      {"P64", 8, 0x1122334455667788, EFI_SUCCESS, 0x1122334455667788},
      {"PBool", 0, 0, EFI_SUCCESS, 0},
      {"D32", 4, 0xCAFEF00D, EFI_SUCCESS, 0xCAFEF00D},
      {"D32", 2, 0x1111, EFI_INVALID_PARAMETER, 6},  // width differs from the size
      {"D32", 8, 0x1111, EFI_INVALID_PARAMETER, 6},
      {"P8", 4, 0x1111, EFI_INVALID_PARAMETER, 1},
      {"PBool", 1, 2, EFI_SUCCESS, 2},  // a BOOLEAN is one byte, stored as given
      // A string token whose current length is the width takes the bytes in its pool.
      {"DStr", 4, 0x64636261 + 0x01010101, EFI_SUCCESS, 0x65646362},
      {"DStr", 2, 0x4141, EFI_INVALID_PARAMETER, 0x64636261},
      {"DVpd", 4, 5, EFI_INVALID_PARAMETER, 0},  // read-only
      // Ex tokens, by (GUID, Ex number) and by their global number.
      {"PExWord", 4, 0x77, EFI_SUCCESS, 0x77, 1, 0x10},
      {"DExByte", 1, 0x88, EFI_SUCCESS, 0x88, 1, 0x20},
      {"DExByte", 1, 0x99, EFI_SUCCESS, 0x99},
      {"DExByte", 2, 0x99, EFI_INVALID_PARAMETER, 7, 1, 0x20},
      {"DExByte", 1, 0x99, EFI_NOT_FOUND, 7, 0, 0x20},  // not in SpaceA
  };
  for (const ScalarCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Token) + " width " + std::to_string(C.Width));
    ConfigDb Db(WriteDatabase());
    ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
    EXPECT_EQ(ScalarSet(Db, C), C.Expected);
    UINTN N = Db.Number(C.Token);
    if (std::string(C.Token) == "DVpd") {
      continue;  // its value lies at a VPD address that the host does not map
    }
    UINTN Size = Db.Pcd->GetSize(N);
    uint64_t Value = 0;
    std::memcpy(&Value, Db.Pcd->GetPtr(N), Size < 8 ? Size : 8);
    EXPECT_EQ(Value, C.ReadBack);
  }
}

// One pointer set: Size in, the status, Size out, GetSize afterwards.
struct PointerCase {
  const char *Token;
  UINTN Size;
  EFI_STATUS Expected;
  UINTN SizeOut;
  UINTN SizeAfter;
  int Space = -1;
  UINTN Ex = 0;
};

TEST(TokenWrite, PointerWritesAndSizeChecks) {
  const UINTN AllOnes = ~UINTN(0);
  const std::vector<PointerCase> Cases = {
      {"PBuf", 9, EFI_INVALID_PARAMETER, 8, 3},  // one above MaxSize: MaxSize written back
      {"PBuf", 8, EFI_SUCCESS, 8, 8},
      {"PBuf", 2, EFI_SUCCESS, 2, 2},
      {"PBuf", 0, EFI_SUCCESS, 0, 0},
      {"PBuf", AllOnes, EFI_INVALID_PARAMETER, 8, 3},
      {"DBuf", 5, EFI_SUCCESS, 5, 5},
      {"DStr", 8, EFI_SUCCESS, 8, 8},
      {"DStr", 9, EFI_INVALID_PARAMETER, 8, 4},
      {"DExStr", 6, EFI_SUCCESS, 6, 6, 1, 0x21},
      {"DExStr", 7, EFI_INVALID_PARAMETER, 6, 2, 1, 0x21},
      // A VPD buffer's size cannot change: refused, the size left as it was.
      {"DVpdBuf", 4, EFI_INVALID_PARAMETER, 4, 16},
      // A fixed-width token has no SIZE_PAIR: only its own width is taken.
      {"D32", 4, EFI_SUCCESS, 4, 4},
      {"D32", 2, EFI_INVALID_PARAMETER, 4, 4},
      {"D32", 5, EFI_INVALID_PARAMETER, 4, 4},
      {"DExByte", 1, EFI_SUCCESS, 1, 1, 1, 0x20},
  };
  const uint8_t Source[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                              0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  for (const PointerCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Token) + " size " + std::to_string(C.Size));
    ConfigDb Db(WriteDatabase());
    UINTN N = Db.Number(C.Token);
    UINTN AfterSize = Db.Pcd->GetSize(Db.Number("DAfter"));
    std::vector<uint8_t> Before;
    if (C.Token != std::string("DVpdBuf")) {
      const uint8_t *Old = static_cast<const uint8_t *>(Db.Pcd->GetPtr(N));
      UINTN Max = 0;
      for (const image::Token &T : Db.Desc.Tokens) {
        if (T.Name == C.Token) Max = T.MaxSize ? T.MaxSize : image::TypeWidth(T.Type);
      }
      Before.assign(Old, Old + Max);
    }
    UINTN Size = C.Size;
    EFI_STATUS Status = C.Space < 0 ? Db.Pcd->SetPtr(N, &Size, (VOID *)Source)
                                    : Db.PiPcd->SetPtr(Db.Space(C.Space), C.Ex, &Size, (VOID *)Source);
    EXPECT_EQ(Status, C.Expected);
    EXPECT_EQ(Size, C.SizeOut);
    EXPECT_EQ(Db.Pcd->GetSize(N), C.SizeAfter);
    EXPECT_EQ(Db.Pcd->GetSize(Db.Number("DAfter")), AfterSize);  // no other size pair moves
    if (!Before.empty()) {
      const uint8_t *Now = static_cast<const uint8_t *>(Db.Pcd->GetPtr(N));
      UINTN Stored = Status == EFI_SUCCESS ? C.Size : 0;
      for (UINTN Index = 0; Index < Before.size(); Index++) {
        EXPECT_EQ(Now[Index], Index < Stored ? Source[Index] : Before[Index]) << "byte " << Index;
      }
    }
  }
}

}  // namespace
}  // namespace configdb_test
