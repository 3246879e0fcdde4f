/* string.h: copies, compares, searches, tokens and the error texts. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Exercises string.h on small fixed strings and prints the results. Sign reduces a comparison to
   -1, 0 or 1, because C fixes only the sign of what strcmp and its relatives return. main reuses
   several buffers from one step to the next, so the order of the calls decides what is printed. */
static int Sign(int Value) { return (Value > 0) - (Value < 0); }

int main(void) {
  char Buffer[64];
  strcpy(Buffer, "hello");
  strcat(Buffer, ", ");
  strncat(Buffer, "worldwide", 5);
  printf("[%s] %zu %zu %zu\n", Buffer, strlen(Buffer), strnlen(Buffer, 4), strnlen(Buffer, 40));
  char Padded[8];
  memset(Padded, 'x', sizeof(Padded));
  /* The source is shorter than the count, so strncpy fills the remaining five bytes with zeros. */
  strncpy(Padded, "abc", sizeof(Padded));
  for (size_t I = 0; I < sizeof(Padded); ++I) printf("%d ", Padded[I]);
  printf("\n");
  /* Four characters fill the count and no terminator is written; the zeros left by the call above
     end the string after abcd. */
  strncpy(Padded, "abcdefghijk", 4);
  printf("%.8s\n", Padded);

  static const char *const kPairs[][2] = {{"abc", "abc"}, {"abc", "abd"}, {"abd", "abc"}, {"ab", "abc"},
                                          {"", "a"},      {"\x80", "a"},  {"Abc", "abc"}};
  for (size_t I = 0; I < sizeof(kPairs) / sizeof(kPairs[0]); ++I)
    printf("cmp %d ncmp2 %d coll %d mem %d\n", Sign(strcmp(kPairs[I][0], kPairs[I][1])),
           Sign(strncmp(kPairs[I][0], kPairs[I][1], 2)), Sign(strcoll(kPairs[I][0], kPairs[I][1])),
           Sign(memcmp(kPairs[I][0], kPairs[I][1], 2)));

  const char *Text = "the quick brown fox jumps over the lazy dog";
  printf("strchr %s\n", strchr(Text, 'q'));
  printf("strrchr %s\n", strrchr(Text, 'o'));
  printf("strchr NUL %d\n", (int)(strchr(Text, 0) - Text));
  printf("strchr missing %s\n", strchr(Text, 'Z') ? "found" : "null");
  printf("strstr %s\n", strstr(Text, "the lazy"));
  printf("strstr empty %d\n", strstr(Text, "") == Text);
  printf("strstr missing %d\n", strstr(Text, "cat") == NULL);
  /* The first four characters, "the ", belong to the set; the first x, y or z is at offset 18, in
     fox. */
  printf("strspn %zu strcspn %zu\n", strspn(Text, "eht "), strcspn(Text, "xyz"));
  printf("strpbrk %s\n", strpbrk(Text, "jkl"));
  printf("memchr %s\n", (char *)memchr(Text, 'f', strlen(Text)));

  /* strtok writes terminators into its input, so this is an array and not a literal. Runs of
     separators count as one, which leaves four tokens. */
  char Words[] = ",,alpha, beta;;gamma,,delta;";
  for (char *Token = strtok(Words, ",; "); Token; Token = strtok(NULL, ",; ")) printf("token [%s]\n", Token);

  char Overlap[] = "0123456789";
  memmove(Overlap + 2, Overlap, 6);
  printf("memmove up %s\n", Overlap);
  /* Works on the result of the first move: 0101234589 becomes 1234534589. */
  memmove(Overlap, Overlap + 3, 5);
  printf("memmove down %s\n", Overlap);

  char *Copy = strdup("duplicated");
  char *Part = strndup("duplicated", 3);
  printf("%s %s\n", Copy, Part);
  free(Copy);
  free(Part);

  char Transformed[16];
  /* The call is complete before printf reads Transformed, whatever the order of the arguments. */
  printf("strxfrm %zu %s\n", strxfrm(Transformed, "order", sizeof(Transformed)), Transformed);

  static const int kCodes[] = {0, EDOM, ERANGE, EINVAL, ENOMEM, EILSEQ, 9999};
  for (size_t I = 0; I < sizeof(kCodes) / sizeof(kCodes[0]); ++I) printf("%d: %s\n", kCodes[I], strerror(kCodes[I]));
  return 0;
}
