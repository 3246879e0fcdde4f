/* An ordinary program: words counted in a hash table of linked lists, sorted with
   qsort and strcmp, a recursive solver and a formatted table. */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Word {
  char *Text;
  int Count;
  struct Word *Next;
} Word;

#define BUCKETS 31
static Word *Table[BUCKETS];

/* The cast keeps bytes above 127 from sign-extending into the XOR, and the multiplication wraps
   modulo 2^32. */
static unsigned Hash(const char *Text) {
  uint32_t H = 2166136261u;
  for (; *Text; ++Text) H = (H ^ (unsigned char)*Text) * 16777619u;
  return H % BUCKETS;
}

/* A new word goes to the head of its bucket's chain with its own copy of the text, since the token
   lies in main's buffer; main frees both. */
static void Add(const char *Text) {
  Word **Slot = &Table[Hash(Text)];
  for (Word *W = *Slot; W; W = W->Next)
    if (!strcmp(W->Text, Text)) {
      ++W->Count;
      return;
    }
  Word *W = malloc(sizeof(Word));
  W->Text = strdup(Text);
  W->Count = 1;
  W->Next = *Slot;
  *Slot = W;
}

/* The array holds Word pointers, so qsort passes pointers to those. Ties on count fall back to the
   text, because qsort promises no order for equal elements. */
static int ByCountThenText(const void *A, const void *B) {
  const Word *X = *(Word *const *)A, *Y = *(Word *const *)B;
  if (X->Count != Y->Count) return Y->Count - X->Count;
  return strcmp(X->Text, Y->Text);
}

/* Left and Right are the diagonals under attack, shifted one column for each row down. */
static int Queens(int Row, int N, unsigned Columns, unsigned Left, unsigned Right) {
  if (Row == N) return 1;
  int Solutions = 0;
  /* The mask drops bits shifted past column N - 1; Free &= Free - 1 clears the lowest square just
     tried. */
  for (unsigned Free = ~(Columns | Left | Right) & ((1u << N) - 1); Free; Free &= Free - 1) {
    unsigned Bit = Free & -Free;
    Solutions += Queens(Row + 1, N, Columns | Bit, (Left | Bit) << 1, (Right | Bit) >> 1);
  }
  return Solutions;
}

int main(void) {
  static const char kText[] =
      "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
      "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light, it "
      "was the season of Darkness";
  /* strtok writes into its input, so the constant text is copied first. */
  char Buffer[sizeof(kText)];
  strcpy(Buffer, kText);
  for (char *P = Buffer; *P; ++P) *P = (char)tolower((unsigned char)*P);
  int Total = 0;
  for (char *Token = strtok(Buffer, " ,."); Token; Token = strtok(NULL, " ,.")) {
    Add(Token);
    ++Total;
  }
  /* No bound is checked while filling; this text has 16 distinct words. */
  Word *All[64];
  int Distinct = 0;
  for (int B = 0; B < BUCKETS; ++B)
    for (Word *W = Table[B]; W; W = W->Next) All[Distinct++] = W;
  qsort(All, (size_t)Distinct, sizeof(All[0]), ByCountThenText);
  printf("%d words, %d distinct\n", Total, Distinct);
  printf("+--------------+-------+--------+\n");
  printf("| %-12s | %5s | %6s |\n", "word", "count", "share");
  printf("+--------------+-------+--------+\n");
  /* Integer arithmetic gives the tenths: 8 of 48 words is 800 / 48 = 16 and 8000 / 48 % 10 = 6, so
     16.6%. */
  for (int I = 0; I < Distinct; ++I)
    printf("| %-12.12s | %5d | %3d.%d%% |\n", All[I]->Text, All[I]->Count, All[I]->Count * 100 / Total,
           All[I]->Count * 1000 / Total % 10);
  printf("+--------------+-------+--------+\n");
  for (int I = 0; I < Distinct; ++I) {
    free(All[I]->Text);
    free(All[I]);
  }
  for (int N = 1; N <= 8; ++N) printf("queens(%d) = %d\n", N, Queens(0, N, 0, 0, 0));
  char Line[80];
  int Length = 0;
  for (int I = 1; I <= 20; ++I) Length += snprintf(Line + Length, sizeof(Line) - (size_t)Length, "%d,", I * I);
  /* Overwrites the last comma; Length stays 68, one more than the string's length. */
  Line[Length - 1] = '\0';
  printf("%s (%d)\n", Line, Length);
  return 0;
}
