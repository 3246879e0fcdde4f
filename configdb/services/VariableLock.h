// Lock requests for the variables of flagged HII-backed tokens.
#pragma once

#include "platform/VariableWriteLock.h"

extern EFI_GUID VariableWriteLockProtocolGuid;

// Notify function of the VARIABLE_WRITE_LOCK_PROTOCOL installation event (TPL_CALLBACK):
// asks the first instance found to lock the variable of every flagged HII token of both
// images, every time it runs. Does nothing while no instance is installed.
VOID EFIAPI OnVariableLockReady(EFI_EVENT Event, VOID *Context);

// One LockVariable request per HII token of the image whose lock flag is set, in token
// order; refused requests are ignored.
VOID LockHiiVariablesOfImage(BOOLEAN InPeiImage, VARIABLE_WRITE_LOCK_PROTOCOL *Interface);
