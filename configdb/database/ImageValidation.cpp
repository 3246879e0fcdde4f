#include "configdb/database/ImageValidation.h"

VOID InitImageCheck(IMAGE_CHECK_CONTEXT *Context, const PCD_DB_IMAGE *Image, UINT64 Extent, const UINT8 *Container,
                    UINT64 ContainerSize, BOOLEAN HasSkuList) {
  Context->Image = Image;
  Context->Extent = Extent;
  Context->Container = Container;
  Context->ContainerSize = ContainerSize;
  Context->HasSkuList = HasSkuList;
  Context->FailedCheck = IMAGE_CHECK_NONE;
  Context->ExTableAscending = FALSE;
  Context->KeepExIndex = FALSE;
  Context->ExIndex = NULL;
}

EFI_STATUS ValidateImage(IMAGE_CHECK_CONTEXT *Context, UINT32 TotalTokenCount) {
  EFI_STATUS Status = CheckImageBounds(Context, TotalTokenCount);
  if (!EFI_ERROR(Status)) {
    Status = CheckExNumbers(Context);
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckWritableApart(Context);
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckExPairsDistinct(Context);
  }
  return Status;
}
