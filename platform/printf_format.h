#pragma once
// Marks a function that takes a printf format, so that the compiler checks
// its arguments. MinGW builds use the C99 printf family (cmake/MinGW64.cmake),
// which GCC checks as GNU printf there; plain "printf" would mean the Windows
// runtime's older one, which knows no %zu.
#if defined(__MINGW32__)
#define PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif
