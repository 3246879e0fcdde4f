/*
 * Once a variable lock interface can be located, walks the tokens of the PEI image and then of the
 * other one, requesting a lock for each HII token whose descriptor carries the lock flag.
 */
#include "configdb/services/VariableLock.h"
#include "configdb/database/Database.h"
#include "platform/DriverGlobals.h"

EFI_GUID VariableWriteLockProtocolGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;

VOID LockHiiVariablesOfImage(BOOLEAN InPeiImage, VARIABLE_WRITE_LOCK_PROTOCOL *Interface) {
  PCD_DB_IMAGE *Image = ImageView(InPeiImage)->Image;
  UINT32 Count = ImageView(InPeiImage)->TokenCount;
  for (UINT32 Position = 0; Position < Count; Position++) {
    LOCAL_TOKEN_WORD Word = ImageTokenWord(Image, Position);
    // Must precede the cast below: a data token has its plain value at that offset, whose bytes
    // would be misread as lock flags, GUID index and name offset.
    if ((Word & TOKEN_HII_BIT) == 0) {
      continue;
    }
    HII_VALUE_DESC *Hii = (HII_VALUE_DESC *)(ImageBytes(Image) + TokenOffset(Word));
    if ((Hii->VariableFlags & HII_VARIABLE_FLAG_LOCK) != 0) {
      EFI_GUID VendorGuid;
      CopyImageGuid(Image, Hii->VariableGuidIndex, &VendorGuid);
      Interface->LockVariable(Interface, (CHAR16 *)(StringPool(Image) + Hii->VariableNameOffset), &VendorGuid);
    }
  }
}

VOID EFIAPI OnVariableLockReady(EFI_EVENT Event, VOID *Context) {
  VARIABLE_WRITE_LOCK_PROTOCOL *Interface = NULL;
  if (EFI_ERROR(BootServices->LocateProtocol(&VariableWriteLockProtocolGuid, NULL, (VOID **)&Interface))) {
    return;
  }
  LockHiiVariablesOfImage(/*InPeiImage=*/TRUE, Interface);
  LockHiiVariablesOfImage(/*InPeiImage=*/FALSE, Interface);
}
