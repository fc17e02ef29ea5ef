#pragma once
// The host's end of the emulated chip's line, for tests and benchmarks: a
// raw 8N1 serial port on the pseudo-terminal's slave, and the frames the
// host sends (a payload with its length and checksum, the boot upload).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SimHost {

int Open(const std::string& path, uint32_t baud);  // -1 on failure
bool SetSpeed(int fd, uint32_t baud);
bool Write(int fd, const std::vector<uint8_t>& bytes);
// Reads up to count bytes; stops early when no byte comes for timeoutMs.
std::vector<uint8_t> Read(int fd, size_t count, int timeoutMs);
void Close(int fd);

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);
// The boot upload request for an image, framed: "$" "S" 0x00, the length,
// the image, four zero bytes.
std::vector<uint8_t> BootUpload(const std::vector<uint8_t>& image);
std::vector<uint8_t> ReadFile(const std::string& path);  // empty if unreadable

}  // namespace SimHost
