/* assert: a failure prints "FILE:LINE: FUNCTION: Assertion `EXPRESSION' failed." to
   stderr (FUNCTION as clang names it in a host build) and aborts. Included again, it follows NDEBUG anew. */
#undef assert
#ifdef NDEBUG
#define assert(Expression) ((void)0)
#else
_Noreturn void __ebc_assert_fail(const char *Expression, const char *File, int Line, const char *Function);
#define assert(Expression) \
  ((Expression) ? (void)0 : __ebc_assert_fail(#Expression, __FILE__, __LINE__, __PRETTY_FUNCTION__))
#endif
#ifndef __cplusplus
#define static_assert _Static_assert
#endif
