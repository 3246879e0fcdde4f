/* qsort, stable like the host's (a merge sort over a pool buffer, by insertion without
   one), and bsearch. */
#include <stdlib.h>
#include <string.h>

#include "EbcLib.h"

/* Sorts arrays in place and searches sorted ones, ordering elements only through the caller's
   comparison. qsort chooses the method: up to 8 elements, or no scratch buffer, means insertion
   sort; otherwise MergeSort halves the array until the pieces are that small, then merges them
   through Scratch. */
typedef int (*COMPARE)(const void *, const void *);

static VOID Swap(UINT8 *A, UINT8 *B, size_t Size) {
  for (size_t I = 0; I < Size; ++I) {
    UINT8 T = A[I];
    A[I] = B[I];
    B[I] = T;
  }
}

/* Neighbours are swapped only when strictly out of order, so equal elements never pass each other. */
static VOID InsertionSort(UINT8 *Base, size_t Count, size_t Size, COMPARE Compare) {
  for (size_t I = 1; I < Count; ++I)
    for (size_t J = I; J > 0 && Compare(Base + (J - 1) * Size, Base + J * Size) > 0; --J)
      Swap(Base + (J - 1) * Size, Base + J * Size, Size);
}

/* Sorts Count elements of Base, Scratch holding as many. */
static VOID MergeSort(UINT8 *Base, UINT8 *Scratch, size_t Count, size_t Size, COMPARE Compare) {
  if (Count <= 8) {
    InsertionSort(Base, Count, Size, Compare);
    return;
  }
  size_t Half = Count / 2;
  MergeSort(Base, Scratch, Half, Size, Compare);
  MergeSort(Base + Half * Size, Scratch, Count - Half, Size, Compare);
  UINT8 *Left = Base, *LeftEnd = Base + Half * Size, *Right = LeftEnd, *End = Base + Count * Size, *Into = Scratch;
  while (Left < LeftEnd && Right < End) {
    /* Taking from the left on ties keeps equal elements in order. */
    UINT8 **From = Compare(Right, Left) < 0 ? &Right : &Left;
    memcpy(Into, *From, Size);
    *From += Size;
    Into += Size;
  }
  /* Only the left half's rest needs copying: what remains on the right already stands in its final
     place in Base, beyond the part copied back. */
  memcpy(Into, Left, (size_t)(LeftEnd - Left));
  Into += LeftEnd - Left;
  memcpy(Base, Scratch, (size_t)(Into - Scratch));
}

void qsort(void *Base, size_t Count, size_t Size, int (*Compare)(const void *, const void *)) {
  if (Count < 2 || !Size) return;
  /* The division rules out an overflow of Count * Size before the allocation. */
  UINT8 *Scratch = Count > 8 && Count <= (size_t)-1 / Size ? malloc(Count * Size) : NULL;
  if (Scratch)
    MergeSort(Base, Scratch, Count, Size, Compare);
  else
    InsertionSort(Base, Count, Size, Compare);
  free(Scratch);
}

void *bsearch(const void *Key, const void *Base, size_t Count, size_t Size,
              int (*Compare)(const void *, const void *)) {
  const UINT8 *Low = Base;
  while (Count) {
    const UINT8 *Middle = Low + (Count / 2) * Size;
    int Order = Compare(Key, Middle);
    if (Order == 0) return (void *)Middle;
    if (Order > 0) {
      Low = Middle + Size;
      /* Drops Middle as well as everything below it: of 7 elements Middle is number 3 from 0, and
         3 remain on either side. */
      Count -= Count / 2 + 1;
    } else {
      Count /= 2;
    }
  }
  return NULL;
}
