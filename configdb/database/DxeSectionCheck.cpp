#include "configdb/database/ImageCheckWalk.h"

static const EFI_GUID DatabaseSignatureGuid = PCD_DB_SIGNATURE_GUID_INIT;

EFI_STATUS CheckDxeSection(IMAGE_CHECK_CONTEXT *Context) {
  const PCD_DB_IMAGE *Source = (const PCD_DB_IMAGE *)Context->Container;
  if (Context->ContainerSize < sizeof(PCD_DB_IMAGE) || !CompareGuid(&Source->ImageGuid, &DatabaseSignatureGuid)) {
    return RefuseImage(Context, IMAGE_CHECK_SECTION);
  }
  UINT64 Extent = (UINT64)Source->ImageSize + Source->ZeroFillSize;
  if (Source->ImageSize < sizeof(PCD_DB_IMAGE) || Source->ImageSize > Context->ContainerSize ||
      Extent > 0xFFFFFFFFULL) {
    return RefuseImage(Context, IMAGE_CHECK_SECTION);
  }
  return EFI_SUCCESS;
}
