#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace {

// Points the log and config folders at a private temporary folder for the
// whole test binary, so tests never touch the user's own files.
class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-security-env-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

}  // namespace
