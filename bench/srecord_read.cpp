// Reads an S-record file with the updater's reader and writes the image as
// a flat binary, the same job as `objcopy -I srec -O binary`, so that
// scripts/bench can time the two side by side.
#include <cstdio>

#include "image/firmware_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: srecord_read FILE.s OUT.bin\n");
    return 2;
  }
  FirmwareImage image;
  ImageDiagnosis d = LoadFirmwareImage(argv[1], &image);
  if (d.result != IMAGE_OK) {
    std::fprintf(stderr, "%s: %s (line %u)\n", argv[1], ImageResultText(d.result), unsigned(d.line));
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  bool written = out && std::fwrite(image.bytes, 1, image.length, out) == image.length;
  if (out && std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
