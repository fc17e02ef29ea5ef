// The handheld program's entry point: the single instance, then the update
// sequence on the fixed firmware file. The arguments are ignored and every
// path ends with exit code 0; a second instance ends at once, showing
// nothing, after the first of the keep-awake calls (and the release of
// what it took).
#ifdef _WIN32_WCE
// Windows CE calls WinMain with the wide command line. The desktop headers
// that the Windows CE check compiles against declare the desktop's narrow
// WinMain, so theirs is put out of the way.
#define WinMain DesktopWinMain
#include <windows.h>
#undef WinMain
#else
#include <windows.h>
#endif

#include "app/update_sequence.h"
#include "platform/platform.h"

namespace {

int Main() {
  if (Platform::CreateInstanceGuard(UpdateSequence::MUTEX_NAME) == Platform::GUARD_ALREADY_RUNNING) {
    Platform::KeepAwakeRelease(Platform::KeepAwakeRequest(0));
    return 0;
  }
  char firmware[Platform::PATH_CAPACITY];
  if (Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, firmware, sizeof firmware)) {
    UpdateSequence::Run(firmware, true);
  }
  return 0;
}

}  // namespace

#ifdef _WIN32_WCE
extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return Main();
}
#else
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return Main();
}
#endif
