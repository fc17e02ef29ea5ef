#pragma once
// Helpers shared by the application tests: a private handheld root folder,
// S-record files and the scripted conversation of a whole update.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "chip_scripts.h"
#include "image/image_source.h"

using FakeChip::Bytes;
using FakeChip::Script;

// A temporary folder standing for the handheld's root, with the Windows and
// Programs folders and the Start-menu shortcut in place.
struct Handheld {
  std::string root;
  Handheld() {
    char dir[] = "/tmp/gps_app_tests.XXXXXX";
    root = mkdtemp(dir);
    mkdir((root + "/Windows").c_str(), 0755);
    mkdir((root + "/Windows/Start Menu").c_str(), 0755);
    mkdir((root + "/Windows/Start Menu/Programs").c_str(), 0755);
    std::ofstream(Shortcut()) << "shortcut";
  }
  ~Handheld() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string Firmware() const { return root + "/Windows/Tarnwickflow.s"; }
  std::string Shortcut() const { return root + "/Windows/Start Menu/Programs/GPS Firmware Update.lnk"; }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
};

inline Bytes TestImage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 29 + (i >> 9));
  return b;
}

// The image as S3 records of 32 bytes and the terminator, CR LF line ends.
inline std::string SRecords(const Bytes& image) {
  std::string s;
  char hex[8];
  for (size_t at = 0; at < image.size(); at += 32) {
    size_t k = image.size() - at < 32 ? image.size() - at : 32;
    uint8_t count = uint8_t(k + 5), sum = count;
    std::snprintf(hex, sizeof hex, "S3%02X", count);
    s += hex;
    for (int i = 3; i >= 0; --i) {
      uint8_t a = uint8_t(at >> (8 * i));
      sum = uint8_t(sum + a);
      std::snprintf(hex, sizeof hex, "%02X", a);
      s += hex;
    }
    for (size_t i = 0; i < k; ++i) {
      sum = uint8_t(sum + image[at + i]);
      std::snprintf(hex, sizeof hex, "%02X", image[at + i]);
      s += hex;
    }
    std::snprintf(hex, sizeof hex, "%02X\r\n", uint8_t(~sum));
    s += hex;
  }
  return s + "S70500000000FA\r\n";
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// The agent's side of programming the image in 4096-byte chunks.
inline Script ProgramChunks(const Bytes& image) {
  Script s;
  for (size_t at = 0; at < image.size(); at += 4096) {
    size_t k = image.size() - at < 4096 ? image.size() - at : 4096;
    FakeChip::Append(&s, ChipScripts::Program(uint32_t(at), Bytes(image.begin() + at, image.begin() + at + k)));
  }
  return s;
}

inline uint16_t ImageCrc(const Bytes& image) {
  return Crc16::Update(image.data(), uint32_t(image.size()), 0xFFFF);
}

// A whole update of a blank flash: open, identify, blank check, program,
// checksum, release, close.
inline Script BlankUpdate(const Bytes& image) {
  Script s = ChipScripts::Open(ChipScripts::DefaultChip());
  FakeChip::Append(&s, ChipScripts::Identify(ChipScripts::Am29lv400bb()));
  FakeChip::Append(&s, ChipScripts::BlankCheck(uint32_t(image.size()), 0));
  FakeChip::Append(&s, ProgramChunks(image));
  FakeChip::Append(&s, ChipScripts::Checksum(uint32_t(image.size()), ImageCrc(image)));
  FakeChip::Append(&s, ChipScripts::Release());
  FakeChip::Append(&s, ChipScripts::Close());
  return s;
}
