// A fresh state directory per test, an output stream whose text can be
// read back, and a stream whose writes fail.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tamrel::winclient::testing {

class stateDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tamrel-account-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/state";
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    if (out_ != nullptr) std::fclose(out_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void plant(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(dir_);
    std::ofstream(path(name), std::ios::binary) << text;
  }

  static std::string readText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Everything written to out_ so far.
  std::string output() const {
    std::fflush(out_);
    std::string text;
    std::rewind(out_);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out_)) > 0;) text.append(buffer, n);
    return text;
  }

  // Names in the directory other than the ones given.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
  std::string dir_;
  std::FILE* out_ = nullptr;
};

// A stream whose every flush fails with "No space left on device".
inline std::FILE* fullStream() { return std::fopen("/dev/full", "w"); }

}  // namespace tamrel::winclient::testing
