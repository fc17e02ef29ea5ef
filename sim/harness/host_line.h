#pragma once
// The host's end of the emulated chip's serial line, for tests and the
// benchmark: the pty slave opened raw, 8N1, with poll-bounded reads, and
// the frame format with its one-byte acknowledgement, written independently
// of the application's link code so that the two can check each other. One
// line is open at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HostLine {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr int NO_BYTE = -1;
constexpr int WAIT_MS = 3000;  // generous bound for a byte that must come

// Opens the pty slave raw, 8N1, no flow control, at baud (9600 to 230400),
// closing the line opened before. False when it cannot.
bool Open(const std::string& path, uint32_t baud);
void Close();
// Changes the speed once what was written has gone out.
bool SetSpeed(uint32_t baud);

bool Write(const Bytes& bytes);
// Up to count bytes; stops early when none comes for timeoutMs.
Bytes Read(size_t count, int timeoutMs = WAIT_MS);
// The next byte, or NO_BYTE when none comes within timeoutMs.
int ReadByte(int timeoutMs = WAIT_MS);
// True when nothing arrives for quietMs.
bool Quiet(int quietMs);

uint8_t Checksum(const Bytes& bytes);
// 16-bit big-endian length, payload, two's-complement checksum.
Bytes Frame(const Bytes& payload);
// Writes the framed payload and gives the answer byte (or NO_BYTE).
int SendFrame(const Bytes& payload);
// Reads one frame, answers ACK or NAK, gives the payload; false on a bad
// checksum or a frame that does not arrive.
bool ReceiveFrame(Bytes* payload);
// SendFrame answered by ACK, then ReceiveFrame.
bool Exchange(const Bytes& request, Bytes* reply);

// The boot upload request payload for image: "$", "S", 0, length, bytes,
// 0 0 0 0 (Frame it to send it as it is).
Bytes BootUpload(const Bytes& image);

Bytes BigEndian32(uint32_t v);
Bytes ReadFile(const std::string& path);  // empty if unreadable

}  // namespace HostLine
