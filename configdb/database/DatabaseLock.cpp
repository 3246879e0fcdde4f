/*
 * Initialised statically, the lock needs no set-up call before use.
 */
#include "configdb/database/DatabaseLock.h"

EFI_LOCK DatabaseLock = EFI_INITIALIZE_LOCK_VARIABLE(TPL_NOTIFY);
