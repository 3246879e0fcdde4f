/* Computes 2 * (X + 100) + Shared, since the - 1 cancels FirstPlusOne's increment. */
extern int Shared;
int FirstPlusOne(int X);
static int Helper(int X) { return X + 100; }

int SecondTwice(int X) { return 2 * Helper(X) + FirstPlusOne(Shared) - 1; }
