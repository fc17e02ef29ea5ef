// 8-bit text to wide text and back through the system's code-page conversion.
#include "platform/win32/wide_text.h"

#include <windows.h>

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
