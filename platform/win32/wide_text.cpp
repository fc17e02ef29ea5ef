// 8-bit text to wide text and back through the system's code-page
// conversion, and the system's words for an error.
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

std::string WideText::SystemErrorText(unsigned long code) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(code);
  return std::string(text, n);
}
