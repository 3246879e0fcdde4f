/* Text to integers: strtol and its family, atoi, and the inttypes.h helpers. */
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>

#include "EbcLib.h"

int errno;

/* The digits of String in Base (0: by its prefix, 0x hexadecimal, 0 octal) after
   spaces and a sign. Returns the magnitude, saturated at UINT64 max with *Overflow set;
   *End is where the digits end, or String when there are none. */
static UINT64 Digits(const char *String, char **End, int Base, BOOLEAN *Negative, BOOLEAN *Overflow) {
  const char *P = String;
  *Negative = FALSE;
  *Overflow = FALSE;
  if (End) *End = (char *)String;
  if (Base < 0 || Base == 1 || Base > 36) {
    errno = EINVAL;
    return 0;
  }
  while (isspace((unsigned char)*P)) ++P;
  if (*P == '+' || *P == '-') *Negative = *P++ == '-';
  /* "0x" counts as a prefix only where a hexadecimal digit follows. */
  if ((Base == 0 || Base == 16) && P[0] == '0' && (P[1] == 'x' || P[1] == 'X') && isxdigit((unsigned char)P[2])) {
    P += 2;
    Base = 16;
  } else if (Base == 0) {
    Base = P[0] == '0' ? 8 : 10;
  }
  UINT64 Value = 0;
  const char *First = P;
  for (;; ++P) {
    int C = (unsigned char)*P, Digit;
    if (isdigit(C))
      Digit = C - '0';
    else if (isalpha(C))
      Digit = tolower(C) - 'a' + 10;
    else
      break;
    if (Digit >= Base) break;
    if (Value > (UINT64_MAX - (UINT64)Digit) / (UINT64)Base) *Overflow = TRUE;
    Value = *Overflow ? UINT64_MAX : Value * (UINT64)Base + (UINT64)Digit;
  }
  if (P != First && End) *End = (char *)P;
  if (*Overflow) errno = ERANGE;
  return Value;
}

long long strtoll(const char *restrict String, char **restrict End, int Base) {
  BOOLEAN Negative, Overflow;
  UINT64 Value = Digits(String, End, Base, &Negative, &Overflow);
  UINT64 Limit = Negative ? (UINT64)LLONG_MAX + 1 : (UINT64)LLONG_MAX;
  if (Overflow || Value > Limit) {
    errno = ERANGE;
    return Negative ? LLONG_MIN : LLONG_MAX;
  }
  return Negative ? (long long)(0 - Value) : (long long)Value;
}

unsigned long long strtoull(const char *restrict String, char **restrict End, int Base) {
  BOOLEAN Negative, Overflow;
  UINT64 Value = Digits(String, End, Base, &Negative, &Overflow);
  if (Overflow) return ULLONG_MAX;
  return Negative ? 0 - Value : Value;
}

/* long is 64-bit, as long long is. */
long strtol(const char *restrict String, char **restrict End, int Base) { return strtoll(String, End, Base); }
unsigned long strtoul(const char *restrict String, char **restrict End, int Base) {
  return strtoull(String, End, Base);
}
intmax_t strtoimax(const char *restrict String, char **restrict End, int Base) { return strtoll(String, End, Base); }
uintmax_t strtoumax(const char *restrict String, char **restrict End, int Base) { return strtoull(String, End, Base); }

int atoi(const char *String) { return (int)strtol(String, NULL, 10); }
long atol(const char *String) { return strtol(String, NULL, 10); }
long long atoll(const char *String) { return strtoll(String, NULL, 10); }

intmax_t imaxabs(intmax_t Value) { return Value < 0 ? -Value : Value; }

imaxdiv_t imaxdiv(intmax_t Numerator, intmax_t Denominator) {
  imaxdiv_t Result = {Numerator / Denominator, Numerator % Denominator};
  return Result;
}
