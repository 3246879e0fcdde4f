#include "configdb/database/Database.h"
#include "configdb/services/DriverEntry.h"
#include "configdb/services/ProtocolTables.h"
#include "configdb/services/VariableLock.h"
#include "platform/DriverGlobals.h"
#include "platform/ProtocolNotify.h"

// The handle that carries all four interfaces; created by the first installation.
EFI_HANDLE ProtocolHandle;

static EFI_GUID PcdTokenProtocolGuid = PCD_TOKEN_PROTOCOL_GUID_INIT;
static EFI_GUID PcdProtocolGuid = EFI_PCD_PROTOCOL_GUID_INIT;
static EFI_GUID PcdTokenInfoProtocolGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT;
static EFI_GUID GetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID_INIT;

EFI_STATUS StartConfigDriver(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Without a database no member could work: publish nothing.
  EFI_STATUS Status = AssembleDatabase();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first installation's status goes unexamined: the second one's is the result.
  BootServices->InstallMultipleProtocolInterfaces(&ProtocolHandle, &PcdTokenProtocolGuid, &PcdTokenProtocol,
                                                  &PcdProtocolGuid, &PcdProtocol, NULL);
  Status =
      BootServices->InstallMultipleProtocolInterfaces(&ProtocolHandle, &PcdTokenInfoProtocolGuid, &PcdTokenInfoProtocol,
                                                      &GetPcdInfoProtocolGuid, &GetPcdInfoProtocol, NULL);
  WaitForProtocol(&VariableWriteLockProtocolGuid, TPL_CALLBACK, OnVariableLockReady, NULL);
  return Status;
}
