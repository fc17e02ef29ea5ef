// What the Windows CE surface check must refuse, beside what it must let
// through: a console call, a zlib call and a C++ library that is not the
// standard one are refused; a Windows CE call, the standard library (C and
// C++) and the object's own functions pass.
#include <windows.h>

#include <cstdio>
#include <string>

extern "C" int deflateEnd(void* stream);
namespace Json {
int Parse(const char* text);
}

namespace {

int Own(const std::string& text) {
  return int(text.size());
}

}  // namespace

int RefusedAndAllowedCalls(const char* text) {
  DWORD mode = 0;
  char line[32];
  std::snprintf(line, sizeof line, "%s", text);
  HANDLE h = CreateFileW(L"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return GetConsoleMode(h, &mode) + deflateEnd(nullptr) + Json::Parse(line) + Own(line);
}
