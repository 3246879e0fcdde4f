// The read members through configdb.efi's member tables, on layouts the builder does
// not make.
#include "configdb/database/DatabaseImage.h"
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

// An empty buffer may lie at the very end of the image's extent: every fixed-width read
// of it reads nothing there, and its size is 0.
TEST(TokenRead, FixedWidthReadsOfAnEmptyBufferAtTheEndReadNothing) {
  DescriptionBuilder B;
  B.AddPointer("Empty", Phase::Dxe, StorageKind::Data, 4, {});
  ConfigDb Db(B.Desc, {}, [](image::BuiltImages &Images) {
    image::Bytes &Dxe = Images.Dxe;
    auto Field = [&](size_t Offset) {
      uint32_t Value;
      std::memcpy(&Value, &Dxe[Offset], 4);
      return Value;
    };
    // MaxSize and CurrentSize 0, and the buffer moved to the end of the extent.
    std::memset(&Dxe[Field(OFFSET_OF(PCD_DB_IMAGE, SizePairTableOffset))], 0, sizeof(SIZE_PAIR));
    uint32_t Extent = Field(OFFSET_OF(PCD_DB_IMAGE, ImageSize)) + Field(OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize));
    size_t Word = Field(OFFSET_OF(PCD_DB_IMAGE, TokenWordTableOffset));
    uint32_t Moved = (Field(Word) & ~TOKEN_OFFSET_MASK) | Extent;
    std::memcpy(&Dxe[Word], &Moved, 4);
  });
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  UINTN N = Db.Number("Empty");
  EXPECT_EQ(Db.Pcd->Get8(N), 0u);
  EXPECT_EQ(Db.Pcd->Get16(N), 0u);
  EXPECT_EQ(Db.Pcd->Get32(N), 0u);
  EXPECT_EQ(Db.Pcd->Get64(N), 0u);
  EXPECT_EQ(Db.Pcd->GetBool(N), 0u);
  EXPECT_EQ(Db.Pcd->GetSize(N), 0u);
}

}  // namespace
}  // namespace configdb_test
