#pragma once
// The ports of a many-boards run: the --port values, patterns expanded,
// and each port's short name for the {port} in file names.
#include <string>
#include <vector>

namespace GangPorts {

struct Expansion {
  std::vector<std::string> ports;  // sorted, each once
  std::string error;               // "" when every value gave ports
};

// Expands the --port values: one holding *, ? or [ by the file system
// (no match is an error naming it), any other as it is. The ports come
// sorted by name, digits by their value (ttyUSB2 before ttyUSB10), each
// once.
Expansion Expand(const std::vector<std::string>& values);

// True when a sorts before b: names compared character by character, runs
// of digits by their value.
bool NameBefore(const std::string& a, const std::string& b);

// The port's short name: the last part of its path ("ttyUSB0").
std::string Token(const std::string& port);

const char PLACEHOLDER[] = "{port}";
// text with every {port} replaced by the port's short name.
std::string Substitute(const std::string& text, const std::string& port);
// "" when every port's short name differs from the others' (or no
// argument names {port}); else why the file names would collide.
std::string TokenClash(const std::vector<std::string>& ports, const std::vector<std::string>& arguments);

}  // namespace GangPorts
