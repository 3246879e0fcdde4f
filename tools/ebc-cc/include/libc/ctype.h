/* Character classes of the C locale; EOF and bytes above 0x7F belong to none. */
#ifndef EBC_CC_LIBC_CTYPE_H
#define EBC_CC_LIBC_CTYPE_H

static inline int isdigit(int C) { return C >= '0' && C <= '9'; }
static inline int islower(int C) { return C >= 'a' && C <= 'z'; }
static inline int isupper(int C) { return C >= 'A' && C <= 'Z'; }
static inline int isalpha(int C) { return islower(C) || isupper(C); }
static inline int isalnum(int C) { return isalpha(C) || isdigit(C); }
static inline int isxdigit(int C) { return isdigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }
static inline int isblank(int C) { return C == ' ' || C == '\t'; }
/* The range from '\t' to '\r' is 9 to 13: tab, newline, vertical tab, form feed and carriage
   return. */
static inline int isspace(int C) { return C == ' ' || (C >= '\t' && C <= '\r'); }
/* The test for C >= 0 keeps EOF, which is negative, out of the class. */
static inline int iscntrl(int C) { return (C >= 0 && C < 0x20) || C == 0x7F; }
static inline int isprint(int C) { return C >= 0x20 && C < 0x7F; }
static inline int isgraph(int C) { return C > 0x20 && C < 0x7F; }
static inline int ispunct(int C) { return isgraph(C) && !isalnum(C); }
/* 'A' (65) becomes 65 + 32 = 97, 'a'. Whatever is not an upper-case letter, EOF included, comes
   back unchanged. */
static inline int tolower(int C) { return isupper(C) ? C + ('a' - 'A') : C; }
static inline int toupper(int C) { return islower(C) ? C - ('a' - 'A') : C; }

#endif
