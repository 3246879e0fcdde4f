// Within the order: an application on platform and on the applications' support library.
#include "platform/Uefi.h"
#include "apps/support/Console.h"
// Against it: a freestanding application includes host code.
#include "tools/host-support/FileRead.h"
