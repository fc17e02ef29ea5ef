#pragma once
// Conversion between the program's 8-bit text, in the system's ANSI code
// page as the C library's file calls take it, and the wide text of the
// Win32 calls, in buffers of a fixed capacity (terminator included).
#include <cstddef>
#include <string>

namespace WideText {
// False, with out emptied, when text is not valid in the code page or does not fit.
bool FromNarrow(const char* text, wchar_t* out, size_t capacity);
bool ToNarrow(const wchar_t* text, char* out, size_t capacity);
// The system's words for an error code, without the line end it gives.
std::string SystemErrorText(unsigned long code);
}  // namespace WideText
