/* Strings and memory blocks (the C locale). */
#ifndef EBC_CC_LIBC_STRING_H
#define EBC_CC_LIBC_STRING_H

#include <stddef.h>

/* The blocks must not overlap, as restrict promises; memmove is the one for blocks that may. */
void *memcpy(void *restrict Destination, const void *restrict Source, size_t Length);
void *memmove(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);
int memcmp(const void *A, const void *B, size_t Length);
void *memchr(const void *Buffer, int Value, size_t Length);

size_t strlen(const char *String);
size_t strnlen(const char *String, size_t Limit);
char *strcpy(char *restrict Destination, const char *restrict Source);
/* Leaves no terminator when Source has Length or more characters, whereas strncat writes one after
   the characters it appends. */
char *strncpy(char *restrict Destination, const char *restrict Source, size_t Length);
char *strcat(char *restrict Destination, const char *restrict Source);
char *strncat(char *restrict Destination, const char *restrict Source, size_t Length);
int strcmp(const char *A, const char *B);
int strncmp(const char *A, const char *B, size_t Length);
int strcoll(const char *A, const char *B);
/* A result of Length or more means that Destination was too small. */
size_t strxfrm(char *restrict Destination, const char *restrict Source, size_t Length);
char *strchr(const char *String, int C);
char *strrchr(const char *String, int C);
char *strstr(const char *Haystack, const char *Needle);
size_t strspn(const char *String, const char *Accept);
size_t strcspn(const char *String, const char *Reject);
char *strpbrk(const char *String, const char *Accept);
/* Writes into String and keeps its position between calls, so only one string can be split at a
   time. */
char *strtok(char *restrict String, const char *restrict Delimiters);
/* The copy comes from malloc and is the caller's to free; null if there is no memory. */
char *strdup(const char *String);
char *strndup(const char *String, size_t Limit);
/* The host's texts for the codes of errno.h, "Unknown error N" for others. */
char *strerror(int Code);

#endif
