// Stands for the GPS control command of the Win32 console program in the
// Wine tests: appends its one argument (1 or 0) as a line to the file named
// by GPS_CONTROL_RECORD.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* path = std::getenv("GPS_CONTROL_RECORD");
  if (argc != 2 || !path) return 2;
  FILE* f = std::fopen(path, "ab");
  if (!f) return 1;
  std::fprintf(f, "%s\n", argv[1]);
  return std::fclose(f) == 0 ? 0 : 1;
}
