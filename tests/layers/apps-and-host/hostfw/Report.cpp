// Against the order: host code includes application code.
#include "apps/support/Console.h"
