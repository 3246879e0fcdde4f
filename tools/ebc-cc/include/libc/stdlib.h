/* General utilities of ebc-cc programs: memory from the pool, the end of the program,
   number conversion, sorting and searching, integer arithmetic. */
#ifndef EBC_CC_LIBC_STDLIB_H
#define EBC_CC_LIBC_STDLIB_H

#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7FFFFFFF

typedef struct {
  int quot, rem;
} div_t;
typedef struct {
  long quot, rem;
} ldiv_t;
typedef struct {
  long long quot, rem;
} lldiv_t;

void *malloc(size_t Size);
void *calloc(size_t Count, size_t Size);
void *realloc(void *Block, size_t Size);
void free(void *Block);

/* Ends the program: stdout is flushed and the image exits with the status main's
   return value would give (0 EFI_SUCCESS, otherwise EBC_MAIN_STATUS(Status)). abort
   ends it with EFI_ABORTED. */
_Noreturn void exit(int Status);
_Noreturn void _Exit(int Status);
_Noreturn void abort(void);

int atoi(const char *String);
long atol(const char *String);
long long atoll(const char *String);
long strtol(const char *restrict String, char **restrict End, int Base);
long long strtoll(const char *restrict String, char **restrict End, int Base);
unsigned long strtoul(const char *restrict String, char **restrict End, int Base);
unsigned long long strtoull(const char *restrict String, char **restrict End, int Base);

/* qsort keeps equal elements in their order (as the host's does), with a merge buffer
   from the pool; without one it sorts by insertion. */
void qsort(void *Base, size_t Count, size_t Size, int (*Compare)(const void *, const void *));
void *bsearch(const void *Key, const void *Base, size_t Count, size_t Size, int (*Compare)(const void *, const void *));

int abs(int Value);
long labs(long Value);
long long llabs(long long Value);
div_t div(int Numerator, int Denominator);
ldiv_t ldiv(long Numerator, long Denominator);
lldiv_t lldiv(long long Numerator, long long Denominator);

/* There is no environment. */
char *getenv(const char *Name);

#endif
