#pragma once
// The firmware file: a Motorola S-record text decoded into one contiguous
// image that is programmed from flash address 0.
#include <cstdint>

struct FirmwareImage {
  uint8_t* bytes;
  uint32_t length;
};

// Why a firmware file was refused. IMAGE_OK only for a usable image.
enum ImageResult : uint32_t {
  IMAGE_OK = 0,
  IMAGE_ERR_OPEN,          // the file cannot be opened
  IMAGE_ERR_READ,          // the file cannot be read in full
  IMAGE_ERR_MEMORY,        // no memory for the text or the image
  IMAGE_ERR_NO_DATA,       // well formed, but no data bytes at all
  IMAGE_ERR_TRUNCATED,     // the text ends before the S7 terminator
  IMAGE_ERR_RECORD_TYPE,   // a line that is not an S0, S3, S5, S6 or S7 record
  IMAGE_ERR_NOT_HEX,       // a record holds a character that is not a hex digit
  IMAGE_ERR_BYTE_COUNT,    // a record's byte count disagrees with its length
  IMAGE_ERR_CHECKSUM,      // a record's checksum is wrong
  IMAGE_ERR_RECORD_COUNT,  // an S5/S6 count differs from the data records seen
};

// Where decoding stopped, for the report of a refused file.
struct ImageDiagnosis {
  ImageResult result;
  uint32_t line;  // 1-based line of the offending record; 0 when not tied to a line
};

// What a file holds after its S7 terminator, which never goes into the
// image. Lines are 1-based; the terminator's own line counts for text
// that follows it there.
struct ImageTrailer {
  uint32_t textLine;  // the first line with text other than blanks and line ends; 0 when none
  uint32_t dataLine;  // the first line that starts as a data record (S1, S2 or S3); 0 when none
};

// Reads the whole file at path (8-bit) and decodes it. On IMAGE_OK *image
// holds the process's firmware image, which lives until the process ends or
// the next load replaces it; on any other result *image is left empty.
// With trailer, an image's file is also read past its terminator to fill
// *trailer; without, that text is not read.
ImageDiagnosis LoadFirmwareImage(const char* path, FirmwareImage* image, ImageTrailer* trailer = nullptr);

// Decodes count characters of S-record text into out, which must hold at
// least count / 2 bytes; *length receives the number of data bytes. Data
// records are concatenated in file order, their addresses play no part.
// Accepted: S0 headers, S3 data records, S5/S6 record counts (which must
// match the data records so far), one S7 terminator with any start address,
// upper- or lower-case hex digits, CR LF or LF line ends. Text after the
// terminator is not read.
ImageDiagnosis DecodeSRecords(const char* text, uint32_t count, uint8_t* out, uint32_t* length);

// The name of a result, such as "IMAGE_ERR_CHECKSUM".
const char* ImageResultName(ImageResult result);
// A short English description of a result, for the report of a refused file.
const char* ImageResultText(ImageResult result);
