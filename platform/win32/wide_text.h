#pragma once
// Conversion between the program's 8-bit text, in the system's ANSI code
// page as the C library's file calls take it, and the wide text of the
// Win32 calls, in buffers of a fixed capacity (terminator included).
#include <cstddef>
#include <cstdint>

namespace WideText {
// False, with out emptied, when text is not valid in the code page or does not fit.
bool FromNarrow(const char* text, wchar_t* out, size_t capacity);
bool ToNarrow(const wchar_t* text, char* out, size_t capacity);
// The system's words for error code as 8-bit text, without the line end
// and final full stop it gives; "error N" when it has none.
void SystemErrorText(uint32_t code, char* out, size_t capacity);
}  // namespace WideText
