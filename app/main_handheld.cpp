// The handheld program's entry point: the single instance, then the update
// sequence on the fixed firmware file. The arguments are ignored and every
// path ends with exit code 0; a second instance ends at once, showing
// nothing, after the first of the keep-awake calls.
#include <windows.h>

#include "app/update_sequence.h"
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (Platform::CreateInstanceGuard(UpdateSequence::MUTEX_NAME) == Platform::GUARD_ALREADY_RUNNING) {
    Platform::KeepAwakeRequest(0);
    return 0;
  }
  char firmware[Platform::PATH_CAPACITY];
  if (Platform::LocalPath(UpdateSequence::FIRMWARE_FILE, firmware, sizeof firmware)) {
    UpdateSequence::Run(firmware, true);
  }
  return 0;
}
