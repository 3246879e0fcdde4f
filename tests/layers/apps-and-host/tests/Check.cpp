// Within the order: tests include both applications and host code.
#include "apps/support/Console.h"
#include "hostfw/Firmware.h"
