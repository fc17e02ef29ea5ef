#pragma once
// A folder of the running test's own for its files, sockets, links and the
// program's lock files, removed with the test. It lies under the folder of
// the build tree's test runs (GPS_TEST_SCRATCH, compiled in), so that a test
// touches nothing machine-wide and two suites on one machine never meet.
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
    std::string base = Base();
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    std::string pattern = base + "/" + tag + ".XXXXXX";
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

 private:
  // Where every scratch folder of the build tree's test runs lies; a test
  // binary of no build tree uses GoogleTest's temporary folder.
  static std::string Base() {
#ifdef GPS_TEST_SCRATCH
    return GPS_TEST_SCRATCH;
#else
    return ::testing::TempDir();
#endif
  }

  std::string path_;
};

}  // namespace TestSupport
