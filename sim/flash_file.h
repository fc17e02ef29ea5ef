#pragma once
// The flash file: chip select 0's content kept between runs of the
// emulator. It must be a regular file of the flash's size (or, asked for,
// of any size), or not exist yet in a folder the emulator can write;
// saving replaces it as a whole or leaves it as it was.
#include <cstdint>
#include <string>
#include <vector>

namespace FlashFile {

// Checks path and reads it. *content is left empty when the file does not
// exist yet. False (and *error) for a folder, a device or a pipe, a
// missing or unwritable folder, a file that cannot be read, or one whose
// size is not flashSize unless resize.
bool Load(const std::string& path, uint32_t flashSize, bool resize, std::vector<uint8_t>* content, std::string* error);
// Writes content to a new file beside path and renames it over path,
// keeping an existing file's mode (a new one gets 0644). False (and
// *error) when it cannot.
bool Save(const std::string& path, const std::vector<uint8_t>& content, std::string* error);

}  // namespace FlashFile
