/* The string functions of string.h beyond strlen and strcmp, and strerror. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Value is reduced to a byte before comparing, so -1 finds 0xFF. */
void *memchr(const void *Buffer, int Value, size_t Length) {
  const unsigned char *B = Buffer;
  for (size_t I = 0; I < Length; ++I)
    if (B[I] == (unsigned char)Value) return (void *)(B + I);
  return NULL;
}

/* The limit is tested before the character, so String[Limit] is not read and String needs no
   terminator within the limit. */
size_t strnlen(const char *String, size_t Limit) {
  size_t Length = 0;
  while (Length < Limit && String[Length]) ++Length;
  return Length;
}

/* The + 1 takes the terminator along. */
char *strcpy(char *restrict Destination, const char *restrict Source) {
  return memcpy(Destination, Source, strlen(Source) + 1);
}

/* Copies at most Length characters and fills the rest of the Length with NULs. */
char *strncpy(char *restrict Destination, const char *restrict Source, size_t Length) {
  size_t Copied = strnlen(Source, Length);
  memcpy(Destination, Source, Copied);
  /* "ab" with Length 5 gets three NULs. When Copied equals Length this writes nothing, and the
     result is not terminated. */
  memset(Destination + Copied, 0, Length - Copied);
  return Destination;
}

char *strcat(char *restrict Destination, const char *restrict Source) {
  strcpy(Destination + strlen(Destination), Source);
  return Destination;
}

char *strncat(char *restrict Destination, const char *restrict Source, size_t Length) {
  char *End = Destination + strlen(Destination);
  size_t Copied = strnlen(Source, Length);
  memcpy(End, Source, Copied);
  /* The terminator comes on top of the copied characters, so Destination needs room for up to
     Length + 1 bytes after its present text. */
  End[Copied] = 0;
  return Destination;
}

/* Stops at the first difference or at a NUL common to both. The casts make bytes above 0x7F sort
   after ASCII even where char is signed. A Length of 0 compares equal. */
int strncmp(const char *A, const char *B, size_t Length) {
  for (; Length; --Length, ++A, ++B)
    if (*A != *B || !*A) return (unsigned char)*A - (unsigned char)*B;
  return 0;
}

/* The C locale orders by byte. */
int strcoll(const char *A, const char *B) { return strcmp(A, B); }

size_t strxfrm(char *restrict Destination, const char *restrict Source, size_t Length) {
  size_t Needed = strlen(Source);
  /* Strictly less, to leave room for the NUL: "abc" with Length 3 copies nothing and returns 3.
     With Length 0 Destination is not touched. */
  if (Needed < Length) memcpy(Destination, Source, Needed + 1);
  return Needed;
}

char *strchr(const char *String, int C) {
  for (;; ++String) {
    /* Compared before the test for the end, so that searching for 0 finds the terminator. */
    if (*String == (char)C) return (char *)String;
    if (!*String) return NULL;
  }
}

char *strrchr(const char *String, int C) {
  const char *Last = NULL;
  for (;; ++String) {
    /* Also ahead of the test for the end, so a search for 0 gives the terminator. */
    if (*String == (char)C) Last = String;
    if (!*String) return (char *)Last;
  }
}

char *strstr(const char *Haystack, const char *Needle) {
  size_t Length = strlen(Needle);
  for (; *Haystack; ++Haystack)
    if (!strncmp(Haystack, Needle, Length)) return (char *)Haystack;
  /* An empty Needle matches at the first character in the loop; this covers an empty Haystack,
     where the loop does not run. */
  return Length ? NULL : (char *)Haystack;
}

/* The test for the end is needed because strchr finds a NUL in any Accept, and the count would run
   past the terminator. */
size_t strspn(const char *String, const char *Accept) {
  size_t Length = 0;
  while (String[Length] && strchr(Accept, String[Length])) ++Length;
  return Length;
}

size_t strcspn(const char *String, const char *Reject) {
  size_t Length = 0;
  while (String[Length] && !strchr(Reject, String[Length])) ++Length;
  return Length;
}

char *strpbrk(const char *String, const char *Accept) {
  String += strcspn(String, Accept);
  /* strcspn stops at the terminator when nothing matches, which is what tells the two cases apart. */
  return *String ? (char *)String : NULL;
}

/* Splitting "a,,b" at "," gives "a" and leaves Next at ",b"; the next call skips the comma and
   gives "b"; the one after gives null. Runs of delimiters therefore yield no empty tokens. */
char *strtok(char *restrict String, const char *restrict Delimiters) {
  static char *Next;
  /* A null String continues where the last call stopped; Next is null before the first string and
     after the last token. */
  if (!String) String = Next;
  if (!String) return NULL;
  String += strspn(String, Delimiters);
  if (!*String) {
    Next = NULL;
    return NULL;
  }
  char *End = String + strcspn(String, Delimiters);
  /* Read *End before it is overwritten below: at the terminator there is nothing to continue with,
     and End + 1 would lie outside the string. */
  Next = *End ? End + 1 : NULL;
  *End = 0;
  return String;
}

char *strndup(const char *String, size_t Limit) {
  size_t Length = strnlen(String, Limit);
  char *Copy = malloc(Length + 1);
  if (!Copy) return NULL;
  memcpy(Copy, String, Length);
  Copy[Length] = 0;
  return Copy;
}

/* The largest size_t as the limit leaves only the terminator to end the copy. */
char *strdup(const char *String) { return strndup(String, (size_t)-1); }

/* Searched from the start by Code, so the order is free. A code added to errno.h needs a row here,
   or strerror reports it as unknown. */
static const struct {
  int Code;
  const char *Text;
} kErrorTexts[] = {
    {0, "Success"},
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EINVAL, "Invalid argument"},
    {ENOSPC, "No space left on device"},
    {EDOM, "Numerical argument out of domain"},
    {ERANGE, "Numerical result out of range"},
    {ENOSYS, "Function not implemented"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
};

char *strerror(int Code) {
  /* Shared by all calls: the text of one unknown code is overwritten by the next. The longest
     needs 14 + 11 + 1 = 26 bytes. */
  static char Unknown[32];
  for (size_t I = 0; I < sizeof(kErrorTexts) / sizeof(kErrorTexts[0]); ++I)
    if (kErrorTexts[I].Code == Code) return (char *)kErrorTexts[I].Text;
  snprintf(Unknown, sizeof(Unknown), "Unknown error %d", Code);
  return Unknown;
}
