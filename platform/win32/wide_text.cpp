// 8-bit text to wide text and back through the system's code-page conversion.
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <cstdio>

namespace {
// Longest system message taken, in wide characters with the terminator.
const size_t MESSAGE_CAPACITY = 256;
}  // namespace

bool WideText::FromNarrow(const char* text, wchar_t* out, size_t capacity) {
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, int(capacity));
  if (n > 0) return true;
  if (capacity) out[0] = L'\0';
  return false;
}

bool WideText::ToNarrow(const wchar_t* text, char* out, size_t capacity) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, int(capacity), nullptr, nullptr);
  if (n > 0) return true;
  if (capacity) out[0] = '\0';
  return false;
}

// Asked for in wide text, the only form Windows CE has.
void WideText::SystemErrorText(uint32_t code, char* out, size_t capacity) {
  wchar_t text[MESSAGE_CAPACITY];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           MESSAGE_CAPACITY, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
  text[n] = L'\0';
  if (n == 0 || !ToNarrow(text, out, capacity)) std::snprintf(out, capacity, "error %lu", (unsigned long)code);
}
