#pragma once
// A folder of the running test's own for its files, sockets and links,
// made afresh under GoogleTest's temporary folder and removed with the test
// (kept short: port names and socket paths have a length limit), and the
// folder for the program's lock files that all tests of a build tree share
// (so that two runs on one port meet, as on a handheld), under the build
// tree (GPS_TEST_LOCK_DIR, compiled in). A test touches nothing machine-wide,
// and the suites of two build trees on one machine never meet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

class ScratchDir {
 public:
  // A fresh folder named after tag and a unique suffix.
  explicit ScratchDir(const std::string& tag = "test") {
    std::string base = ::testing::TempDir();
    std::string pattern = base + "gps-" + tag + ".XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      ADD_FAILURE() << "cannot make a scratch folder under " << base;
      return;
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // The program's lock folder (GPS_FW_UPDATE_LOCK_DIR in its runs), made
  // when missing.
  static std::string Locks() {
    std::error_code ignored;
    std::filesystem::create_directories(GPS_TEST_LOCK_DIR, ignored);
    return GPS_TEST_LOCK_DIR;
  }

 private:
  std::string path_;
};

}  // namespace TestSupport
