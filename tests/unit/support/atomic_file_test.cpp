#include "support/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace corvalin {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesContentsWithTheGivenModeAndReadsThemBack) {
  char pattern[] = "/tmp/corvalin-atomic-XXXXXX";
  fs::path root = mkdtemp(pattern);
  const auto path = root / "item";
  ASSERT_TRUE(writeFileAtomically(path, toBytes("first"), 0600).ok());
  ASSERT_TRUE(writeFileAtomically(path, toBytes("second, longer"), 0640).ok());
  auto read = readWholeFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(toString(*read), "second, longer");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  auto missing = readWholeFile(root / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);

  auto noFolder = writeFileAtomically(root / "no" / "such" / "folder", toBytes("x"), 0600);
  EXPECT_FALSE(noFolder.ok());
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvalin
