#!/usr/bin/env bash
# Writes a large C program to stdout, for the compile-time and memory benchmarks:
#   generate-large.sh switch N       one function with a switch of N cases
#   generate-large.sh functions N    N functions of 40 statements each (~5 KB apiece)
#   generate-large.sh statements N   one function of N statements
# Every program has a main that uses what it defines and returns 0, so that it
# links to an image.
set -euo pipefail
[ $# -eq 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 switch|functions|statements N" >&2; exit 2; }
case $1 in
  switch)
    # Case bodies differ, so the optimizer keeps the switch rather than a lookup table.
    awk -v N="$2" 'BEGIN {
      print "unsigned long Total;"
      print "unsigned long Dispatch(unsigned long Key, unsigned long Value) {"
      print "  switch (Key) {"
      for (K = 0; K < N; ++K)
        printf "  case %d: Total += Value * %d + (Value >> %d); break;\n", K * 3, K % 97 + 2, K % 13 + 1
      print "  default: Total ^= Value;"
      print "  }"
      print "  return Total;"
      print "}"
      print "int main(void) { return (int)(Dispatch(6, 1) != 14 + 0 * Total); }"
    }' ;;
  functions)
    awk -v N="$2" 'BEGIN {
      print "unsigned long Table[64];"
      for (F = 0; F < N; ++F) {
        printf "unsigned long Work%d(unsigned long A, unsigned long B) {\n", F
        print "  unsigned long C = A ^ B, D = A + 1;"
        for (S = 0; S < 40; ++S) {
          if (S % 4 == 0) printf "  if (C > %d) D += Table[(C + %d) & 63] * %d;\n", S * 7 + F % 11, S, S % 9 + 3
          else if (S % 4 == 1) printf "  C = (C << %d) ^ (D >> %d) ^ %du;\n", S % 7 + 1, S % 5 + 1, F * 40 + S
          else if (S % 4 == 2) printf "  Table[(D + %d) & 63] = C - D * %d;\n", S, S % 13 + 1
          else printf "  for (unsigned I = 0; I < %d; ++I) C += Table[(I * %d) & 63];\n", S % 6 + 2, S % 3 + 1
        }
        print "  return C + D;"
        print "}"
      }
      print "int main(void) {"
      print "  unsigned long Sum = 0;"
      for (F = 0; F < N; F += 97) printf "  Sum += Work%d(Sum, %d);\n", F, F
      print "  return (int)(Sum & 0);"
      print "}"
    }' ;;
  statements)
    # Volatile locals keep every statement at every optimization level.
    awk -v N="$2" 'BEGIN {
      print "int main(void) {"
      print "  volatile unsigned long V0 = 1, V1 = 2, V2 = 3, V3 = 4, V4 = 5, V5 = 6, V6 = 7, V7 = 8;"
      for (S = 0; S < N; ++S)
        printf "  V%d = V%d + V%d * %d;\n", S % 8, (S + 3) % 8, (S + 5) % 8, S % 29 + 1
      print "  return (int)(V0 & 0);"
      print "}"
    }' ;;
  *) echo "usage: $0 switch|functions|statements N" >&2; exit 2 ;;
esac
