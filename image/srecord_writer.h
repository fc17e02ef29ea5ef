#pragma once
// Flash content as S-record text that the firmware reader takes back: S3
// data records of 32 bytes with CR LF line ends and an S7 terminator.
#include <cstdint>
#include <string>

namespace SRecordWriter {

// The records for count bytes of data, addressed from startAddress.
std::string Format(const uint8_t* data, uint32_t count, uint32_t startAddress);

}  // namespace SRecordWriter
