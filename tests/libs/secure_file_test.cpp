/*
 * Tests writeFileAtomically, whose error reasons show it making a temporary file with mkostemp in
 * the target's directory and renaming it over the target. A new file gets exactly the requested
 * mode, 0600 by default, whatever the umask. A rewrite tightens the mode but keeps the old owner
 * and group, and a new file as root takes its directory's owner. A link is written through and
 * kept. A failure leaves the old content and no temporary file. FileSizeLimit lets a test make
 * writes fail mid-way, and statOf, modeOf and namesIn read the results back.
 */
#include "libs/secure_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "libs/errors.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct stat statOf(const std::string& path) {
  struct stat info {};
  // lstat, so a link is described by itself rather than its target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

mode_t modeOf(const std::string& path) { return statOf(path).st_mode & 07777; }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  // Names are sorted so ElementsAre can check a fixed order.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// Makes writes past `bytes` fail with EFBIG, as a full disk would; the limit binds root too.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing the test
  // process; the old handler and limit are kept for the destructor.
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  // Copies are deleted so the limit and handler are restored only once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*handler_)(int);
};

class SecureFileTest : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path().string() + "/config.ini"; }
  ScopedTempDir dir_;
};

TEST_F(SecureFileTest, NewFileGetsExactlyTheModeWhateverTheUmask) {
  // Mask 0027 would clear group write and all other bits, so 0664 surviving shows the mode is set
  // explicitly.
  mode_t oldMask = ::umask(0027);
  writeFileAtomically(file(), "first\n");
  writeFileAtomically(dir_.path().string() + "/shared", "x", 0664);
  ::umask(oldMask);
  EXPECT_EQ(slurp(file()), "first\n");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(dir_.path().string() + "/shared"), 0664u);
}

TEST_F(SecureFileTest, RewriteReplacesContentTightensModeAndLeavesNothingBehind) {
  writeText(file(), "an old and longer content\n");
  ::chmod(file().c_str(), 0644);
  writeFileAtomically(file(), "new\n");
  EXPECT_EQ(slurp(file()), "new\n");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_THAT(namesIn(dir_.path().string()), ElementsAre("config.ini"));
}

TEST_F(SecureFileTest, OldFileSurvivesAWriteThatRunsOutOfSpace) {
  writeText(file(), "old\n");
  std::string big(4096, 'x');
  {
    // 4096 bytes exceed the 100-byte limit, so the write fails; the limit is lifted at the block's
    // end, before the checks.
    FileSizeLimit limit(100);
    EXPECT_THAT([&] { writeFileAtomically(file(), big); },
                ThrowsMessage<Error>(
                    StrEq("Cannot write the file \"" + file() + "\": write: File too large")));
  }
  EXPECT_EQ(slurp(file()), "old\n");
  EXPECT_THAT(namesIn(dir_.path().string()), ElementsAre("config.ini"));
}

TEST_F(SecureFileTest, FailuresNameThePathAndTheReason) {
  writeText(dir_.path().string() + "/plain", "");
  fs::create_directories(dir_.path().string() + "/taken/inside");
  struct Case {
    std::string path;
    std::string reason;
  };
  // A missing or non-directory parent fails when the temporary file is made; a directory at the
  // path fails only at the rename, and its contents stay as they were.
  const Case cases[] = {
      {dir_.path().string() + "/missing/config.ini", "mkostemp: No such file or directory"},
      {dir_.path().string() + "/plain/config.ini", "mkostemp: Not a directory"},
      {dir_.path().string() + "/taken", "rename: Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(
        [&] { writeFileAtomically(c.path, "x"); },
        ThrowsMessage<Error>(StrEq("Cannot write the file \"" + c.path + "\": " + c.reason)));
  }
  EXPECT_THAT(namesIn(dir_.path().string()), ElementsAre("plain", "taken"));
  EXPECT_THAT(namesIn(dir_.path().string() + "/taken"), ElementsAre("inside"));
}

TEST_F(SecureFileTest, WritesThroughASymbolicLinkAndKeepsIt) {
  fs::create_directory(dir_.path().string() + "/real");
  writeText(dir_.path().string() + "/real/config.ini", "old\n");
  fs::create_symlink("real/config.ini", file());
  // The link is resolved and its target rewritten, so the link itself remains.
  writeFileAtomically(file(), "new\n");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(slurp(dir_.path().string() + "/real/config.ini"), "new\n");
}

class SecureFileOwnerTest : public SecureFileTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  }
  // Arbitrary ids that need no matching account.
  static constexpr uid_t USER = 12345;
  static constexpr gid_t GROUP = 23456;
};

TEST_F(SecureFileOwnerTest, RewriteKeepsTheOldOwnerAndGroup) {
  writeText(file(), "old\n");
  ASSERT_EQ(::chown(file().c_str(), USER, GROUP), 0);
  writeFileAtomically(file(), "new\n");
  EXPECT_EQ(statOf(file()).st_uid, USER);
  EXPECT_EQ(statOf(file()).st_gid, GROUP);
}

TEST_F(SecureFileOwnerTest, NewFileTakesTheOwnerOfItsDirectory) {
  std::string home = dir_.path().string() + "/home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), USER, GROUP), 0);
  writeFileAtomically(home + "/config.ini", "new\n");
  EXPECT_EQ(statOf(home + "/config.ini").st_uid, USER);
  EXPECT_EQ(statOf(home + "/config.ini").st_gid, GROUP);
}

}  // namespace
}  // namespace norvane
