#pragma once
// The protocol's frames in words, for people reading a trace: a frame named
// by its tag with its fields decoded from the layouts in protocol.h, and the
// one trace line form that the emulator and the application both write.
// Hosted only (the chip programs do not link it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ProtocolDecode {

// The tag's name, e.g. "CMD_IDENTIFY" or "CMD_IDENTIFY reply"; "" if unknown.
std::string TagName(uint8_t tag);
// One frame's description: tag name and decoded fields.
std::string Describe(const std::vector<uint8_t>& payload);
// The answer byte after a frame: "ACK", "NAK" or what came instead.
std::string AnswerText(uint8_t byte);
// One trace line, newline included: time in milliseconds, the direction
// ("host>chip", "chip>host", or "note" for a free-form note) and the text.
std::string TraceLine(double milliseconds, const char* direction, const std::string& text);

const char HOST_TO_CHIP[] = "host>chip";
const char CHIP_TO_HOST[] = "chip>host";
const char NOTE[] = "note     ";

}  // namespace ProtocolDecode
