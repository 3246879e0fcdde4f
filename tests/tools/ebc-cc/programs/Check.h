/* What every test program includes: the library and a CHECK that counts failures and
   names the line. main returns Failures. */
#include <EbcLib.h>

static int Failures;
#define CHECK(Condition) \
  ((Condition) ? (void)0 : (void)(++Failures, Print("check failed at line %d: %s\n", __LINE__, #Condition)))
