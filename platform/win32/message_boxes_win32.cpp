// The user messages of the handheld program: one message box each, owned
// by the active window. The handheld shows nothing but these boxes, so the
// detail line, the warning line, the progress and the counted wait show
// nothing.
#include "platform/platform.h"

#include <windows.h>

#include "platform/win32/handheld.h"
#include "platform/win32/wide_text.h"

namespace {
// Longest message text, in wide characters with the terminator.
const size_t MESSAGE_CAPACITY = 512;
}  // namespace

// A windowless program has no active window: the box is then a top-level
// window of its own. On desktop Windows the box is also recorded, so that
// tests know which box stands on the screen.
void Platform::ShowMessage(const char* text, const char* caption, uint32_t icon) {
  wchar_t wideText[MESSAGE_CAPACITY];
  wchar_t wideCaption[MAX_PATH];
  WideText::FromNarrow(text, wideText, MESSAGE_CAPACITY);
  WideText::FromNarrow(caption, wideCaption, MAX_PATH);
#ifndef _WIN32_WCE
  Handheld::Record("MessageBoxW 0x%02X %s", unsigned(MB_OK | icon), text);
#endif
  MessageBoxW(GetActiveWindow(), wideText, wideCaption, MB_OK | icon);
}

void Platform::ShowDetail(const char*) {}
void Platform::ShowAlreadyRunning(const char*) {}
void Platform::ShowWarning(const char*) {}
void Platform::ProgressStart(const char*, uint32_t) {}
void Platform::ProgressAdvance(uint32_t) {}
void Platform::ProgressFinish() {}
void Platform::ProgressPhase(const char*) {}
void Platform::ProgressPart(const char*) {}
void Platform::Wait(uint32_t milliseconds, const char*) {
  Platform::Sleep(milliseconds);
}
