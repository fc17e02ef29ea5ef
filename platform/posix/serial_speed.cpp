// Any line speed on Linux: termios2 with BOTHER. Elsewhere only the
// termios constants exist and these answer false and 0.
#include "platform/posix/serial_speed.h"

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

bool SerialSpeed::SetAny(int fd, uint32_t baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

uint32_t SerialSpeed::GetAny(int fd) {
  struct termios2 t;
  return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}
#else
bool SerialSpeed::SetAny(int, uint32_t) {
  return false;
}
uint32_t SerialSpeed::GetAny(int) {
  return 0;
}
#endif
