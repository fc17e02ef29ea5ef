// What follows a firmware file's terminator, judged for the command line.
#include "app/firmware_trailer.h"

// Decides from the recorded line numbers, where 0 means nothing found, whether to refuse or warn:
// a data record is refused first and returns without a warning, while with ignoreAfterTerminator
// set only the text check remains.
FirmwareTrailer::Verdict FirmwareTrailer::Judge(const std::string& path, const ImageTrailer& trailer,
                                                bool ignoreAfterTerminator) {
  Verdict v;
  if (trailer.dataLine && !ignoreAfterTerminator) {
    v.refusal = "firmware file " + path + " refused: a data record follows the S7 terminator, at line " +
                std::to_string(trailer.dataLine) +
                "; give --ignore-after-terminator to take only the records before the terminator";
    return v;
  }
  if (trailer.textLine) {
    v.warning = "the firmware file " + path + " has text after its S7 terminator, from line " +
                std::to_string(trailer.textLine) + ", which is not read";
  }
  return v;
}
