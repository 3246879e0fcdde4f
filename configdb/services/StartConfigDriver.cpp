#include "configdb/services/DriverEntry.h"

// The services are not built yet: the driver refuses to start. The start is reached
// through a table so that the image carries a base relocation, as the finished driver's
// protocol tables will.
static EFI_STATUS Refuse() { return EFI_UNSUPPORTED; }
static EFI_STATUS (*const volatile StartTable[])() = {Refuse};

EFI_STATUS StartConfigDriver(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return StartTable[0](); }
