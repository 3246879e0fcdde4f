/* What the driver prints: a header of the project's own, so that editing it rebuilds the
   driver (ebc-cc -MD). */
#define GREETING "Hello from a driver built outside the tree"
