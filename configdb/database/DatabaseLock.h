// configdb's lock over token resolution and stores, at TPL_NOTIFY: the variable calls
// made under it run at that level. Callers never nest it.
#pragma once

#include "platform/TplLock.h"

extern EFI_LOCK DatabaseLock;
