#pragma once
// The command line's rule for what follows a firmware file's S7
// terminator: the handheld never reads there, so text there is warned of,
// and a data record there (two firmware files joined) refused unless the
// user asks to take only the records before it.
#include <string>

#include "image/firmware_image.h"

namespace FirmwareTrailer {

struct Verdict {
  std::string refusal;  // "" to go on: the failure's detail otherwise
  std::string warning;  // "" when nothing but line ends follows the terminator
};

Verdict Judge(const std::string& path, const ImageTrailer& trailer, bool ignoreAfterTerminator);

}  // namespace FirmwareTrailer
