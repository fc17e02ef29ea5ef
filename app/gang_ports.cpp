// Port patterns and short names.
#include "app/gang_ports.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// Turns the --port values into one sorted list without repeats, and gives each port the short name
// that stands for it in file names. Expand sorts with NameBefore; Token serves both Substitute,
// which fills in the names, and TokenClash, which finds two ports that would fill in the same one.
// No state is kept between calls.
bool IsPattern(const std::string& value) {
  return value.find_first_of("*?[") != std::string::npos;
}

bool IsDigit(char c) {
  // The cast matters: isdigit is undefined for a negative char.
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The run of digits from *i, without leading zeros; *i moves past it.
std::string DigitRun(const std::string& s, size_t* i) {
  size_t start = *i;
  while (*i < s.size() && IsDigit(s[*i])) ++*i;
  std::string run = s.substr(start, *i - start);
  size_t first = run.find_first_not_of('0');
  // "007" gives "7" and "000" gives "0". The run stays text, so no length of digits can overflow.
  return first == std::string::npos ? "0" : run.substr(first);
}

}  // namespace

bool GangPorts::NameBefore(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::string x = DigitRun(a, &i), y = DigitRun(b, &j);
      // Without leading zeros the longer run is the larger number: "2" goes before "10". Runs of
      // equal length compare as text.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name is used up here, so the one with nothing left goes first: "tty" before "tty1".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal by value ("tty01" and "tty1"): any fixed order
}

GangPorts::Expansion GangPorts::Expand(const std::vector<std::string>& values) {
  Expansion e;
  for (const std::string& value : values) {
    if (!IsPattern(value)) {
      e.ports.push_back(value);
      continue;
    }
    glob_t found = {};
    int r = glob(value.c_str(), 0, nullptr, &found);
    if (r == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) e.ports.push_back(found.gl_pathv[i]);
    }
    // Freed before the error return too, so a failed glob leaks nothing.
    globfree(&found);
    if (r != 0) {
      e.error = r == GLOB_NOMATCH ? "no device matches the port pattern '" + value + "'"
                                  : "cannot expand the port pattern '" + value + "'";
      // One bad pattern fails the whole expansion, so ports already found are dropped.
      e.ports.clear();
      return e;
    }
  }
  std::sort(e.ports.begin(), e.ports.end(), NameBefore);
  // unique removes neighbours only, so it needs the sort. A port given both by name and by pattern
  // is kept once.
  e.ports.erase(std::unique(e.ports.begin(), e.ports.end()), e.ports.end());
  return e;
}

std::string GangPorts::Token(const std::string& port) {
  std::string name = port;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string GangPorts::Substitute(const std::string& text, const std::string& port) {
  std::string token = Token(port), out;
  const std::string placeholder = PLACEHOLDER;
  size_t at = 0;
  // The search goes on in text, behind the placeholder, so a short name is never searched itself.
  // "dump-{port}.bin" for /dev/ttyUSB0 gives "dump-ttyUSB0.bin".
  for (size_t found; (found = text.find(placeholder, at)) != std::string::npos; at = found + placeholder.size()) {
    out += text.substr(at, found - at) + token;
  }
  return out + text.substr(at);
}

std::string GangPorts::TokenClash(const std::vector<std::string>& ports, const std::vector<std::string>& arguments) {
  bool used = std::any_of(arguments.begin(), arguments.end(),
                          [](const std::string& a) { return a.find(PLACEHOLDER) != std::string::npos; });
  if (!used) return "";
  std::map<std::string, std::string> seen;
  for (const std::string& port : ports) {
    // emplace keeps the first port of a name: /dev/a/tty0 and /dev/b/tty0 both give "tty0", and
    // the second is reported against the first.
    auto [it, fresh] = seen.emplace(Token(port), port);
    if (!fresh) return "the ports " + it->second + " and " + port + " have the same name for {port}: " + it->first;
  }
  return "";
}
