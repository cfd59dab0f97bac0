/*
 * Tests the file, archive, search and certificate helpers. makeZip builds archives with libzip,
 * storing members uncompressed and optionally tagging Unix mode bits, so tests can plant link
 * members or corrupt a member's bytes in place. permissions and tree read the results back with
 * lstat and a recursive listing. HelpersFileTest gives each test a temporary directory and a
 * default-constructed Helpers. CertificateTest scripts a FakeCommandRunner and injects a fixed
 * clock. Expected error messages are compared word for word.
 */
#include "libs/helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>

#include "libs/errors.hpp"
#include "support/error_of.hpp"
#include "support/fake_command_runner.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Call = FakeCommandRunner::Call;
using json = nlohmann::ordered_json;
using ::testing::UnorderedElementsAre;

struct ZipMember {
  std::string name;
  std::string content;
  /// Unix type and permission bits; 0 keeps libzip's default.
  zip_uint32_t mode = 0;
};

// Members are stored uncompressed, so a test can find and damage their bytes.
void makeZip(const std::string& path, const std::vector<ZipMember>& members) {
  int code = 0;
  // ZIP_TRUNCATE discards any archive already at path; a failed ASSERT here returns from makeZip
  // only, and the calling test carries on.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const ZipMember& member : members) {
    // With freep 0, libzip neither copies nor frees the buffer and reads it when the archive is
    // closed, so members must stay alive until zip_close.
    zip_source_t* source =
        zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    auto at = static_cast<zip_uint64_t>(index);
    // ZIP_CM_STORE keeps content bytes literal in the file, which is what lets a test find
    // "CERTIFICATE-BYTES" in the raw archive.
    ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
    if (member.mode != 0) {
      // For ZIP_OPSYS_UNIX the mode sits in the upper 16 bits of the external attributes, so
      // S_IFLNK | 0777 is shifted left by 16.
      ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, member.mode << 16),
                0);
    }
  }
  // The archive is only written here, and this is when the member sources are read.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// lstat reports a link's own mode rather than its target's; the mask keeps permission, setuid,
// setgid and sticky bits.
mode_t permissions(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Paths are relative to root and include directories; the listing order is unspecified, so tests
// compare with UnorderedElementsAre.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    found.push_back(fs::relative(entry.path(), root).string());
  }
  return found;
}

class HelpersFileTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  Helpers helpers;
};

// Every checker, and extractZip, raises the same message for a missing path, and a dangling link
// counts as missing for readFile.
TEST_F(HelpersFileTest, MissingPathsRaiseTheDoesNotExistMessage) {
  std::string missing = dir.file("gone");
  std::string expected = "The file \"" + missing + "\" does not exist!";
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  std::string dangling = dir.file("dangling");
  const std::function<void()> calls[] = {
      [&] { helpers.readFile(missing); },   [&] { helpers.fileNotEmpty(missing); },
      [&] { helpers.isReadable(missing); }, [&] { helpers.isWritable(missing); },
      [&] { helpers.isSymlink(missing); },  [&] { helpers.extractZip(missing, dir.file("t")); },
  };
  for (const auto& call : calls) EXPECT_EQ(errorOf(call), expected);
  EXPECT_EQ(errorOf([&] { helpers.readFile(dangling); }),
            "The file \"" + dangling + "\" does not exist!");
}

TEST_F(HelpersFileTest, UnreadableFileRaisesTheNotReadableMessage) {
  // Permission bits do not stop the superuser from reading, so the check would not hold as root.
  if (::getuid() == 0) GTEST_SKIP() << "the superuser may read anything";
  std::string secret = dir.write("secret", "x");
  fs::permissions(secret, fs::perms::none);
  EXPECT_FALSE(helpers.isReadable(secret));
  EXPECT_EQ(errorOf([&] { helpers.readFile(secret); }),
            "The file \"" + secret + "\" is not readable!");
}

TEST_F(HelpersFileTest, ReadFileKeepsEveryByte) {
  // The length 11 is given explicitly because the literal holds a NUL, which would otherwise end
  // the string early.
  std::string bytes("line\r\n\xff\0end", 11);
  EXPECT_EQ(helpers.readFile(dir.write("f", bytes)), bytes);
  EXPECT_EQ(helpers.fileNotEmpty(dir.file("f")), 11);
  EXPECT_EQ(helpers.fileNotEmpty(dir.write("empty", "")), 0);
}

// fileExist and directoryExist are both true for either kind of path and follow links, so a
// dangling link is false, while isSymlink looks at the link itself.
TEST_F(HelpersFileTest, ExistenceTestsFollowLinksAndIgnoreTheKind) {
  std::string file = dir.write("file", "x");
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  fs::create_symlink(file, dir.file("link"));
  EXPECT_TRUE(helpers.fileExist(dir.path().string()));
  EXPECT_TRUE(helpers.directoryExist(file));
  EXPECT_TRUE(helpers.fileExist(dir.file("link")));
  EXPECT_FALSE(helpers.fileExist(dir.file("dangling")));
  EXPECT_TRUE(helpers.isSymlink(dir.file("link")));
  EXPECT_FALSE(helpers.isSymlink(file));
}

// createDirectory builds missing parents, returns false when the path already exists as a file or
// a directory, and never replaces the file.
TEST_F(HelpersFileTest, CreateDirectoryMakesParentsButNeverReplacesAPath) {
  std::string file = dir.write("file", "x");
  EXPECT_FALSE(helpers.createDirectory(file));
  EXPECT_EQ(helpers.readFile(file), "x");
  EXPECT_TRUE(helpers.createDirectory(dir.file("a/b/c")));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  EXPECT_FALSE(helpers.createDirectory(dir.file("a/b")));
}

// Copying or renaming a missing source does nothing, and deleting an already deleted path raises
// nothing, so only "moved" remains.
TEST_F(HelpersFileTest, DeletingAndMovingActOnlyOnExistingPaths) {
  std::string file = dir.write("file", "x");
  helpers.copyFile(file, dir.file("copy"));
  helpers.renameFile(dir.file("copy"), dir.file("moved"));
  helpers.copyFile(dir.file("missing"), dir.file("never"));
  helpers.renameFile(dir.file("missing"), dir.file("never"));
  helpers.deleteFile(file);
  helpers.deleteFile(file);
  dir.write("tree/sub/leaf", "y");
  helpers.deleteDirectory(dir.file("tree"));
  helpers.deleteDirectory(dir.file("tree"));
  EXPECT_THAT(tree(dir.path()), UnorderedElementsAre("moved"));
  EXPECT_EQ(helpers.readFile(dir.file("moved")), "x");
}

TEST_F(HelpersFileTest, WriteZipMakesAFreshPrivateFileInPlaceOfWhateverWasThere) {
  std::string path = dir.write("bundle.zip", "older and longer content");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  // As root the old file is first given to another owner, so the check below proves the new file
  // is not owned by whoever owned the old one.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
  }
  // The explicit length 4 keeps the embedded NUL in the view.
  helpers.writeZip(path, std::string_view("PK\0\1", 4));
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(helpers.readFile(path), std::string("PK\0\1", 4));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());

  std::string victim = dir.write("victim", "keep");
  std::string planted = dir.file("planted.zip");
  fs::create_symlink(victim, planted);
  helpers.writeZip(planted, "bytes");
  EXPECT_FALSE(fs::is_symlink(planted));
  EXPECT_EQ(helpers.readFile(planted), "bytes");
  EXPECT_EQ(helpers.readFile(victim), "keep");
}

TEST_F(HelpersFileTest, ExtractedPathsStayInsideTheTarget) {
  std::string zip = dir.file("bundle.zip");
  // Leading "/" and "../" are stripped and "." and ".." segments dropped, not resolved, so
  // "c/../../d" lands at c/d and a bare ".." yields nothing. "empty/" becomes a directory, and
  // extracted files get mode 0600.
  makeZip(zip, {{"../x", "1"},
                {"/norvane-test-abs", "2"},
                {"a/./b", "3"},
                {"c/../../d", "4"},
                {"empty/", ""},
                {"..", "5"}});
  std::string target = dir.file("out");
  helpers.extractZip(zip, target);
  EXPECT_THAT(tree(target),
              UnorderedElementsAre("x", "norvane-test-abs", "a", "a/b", "c", "c/d", "empty"));
  EXPECT_EQ(helpers.readFile(target + "/a/b"), "3");
  EXPECT_EQ(helpers.readFile(target + "/c/d"), "4");
  EXPECT_EQ(permissions(target + "/x"), 0600u);
  EXPECT_FALSE(fs::exists(dir.file("x")));
  EXPECT_FALSE(fs::exists("/norvane-test-abs"));
}

// Files and file links already in the target are replaced by regular files without writing through
// the links. A directory link on a member's path raises an Error, and nothing is written into the
// linked directory.
TEST_F(HelpersFileTest, ExtractionReplacesFilesAndLinksButNeverFollowsThem) {
  std::string outside = dir.write("outside/ca.crt", "outside");
  std::string target = dir.file("out");
  dir.write("out/client.key", "old key");
  fs::create_symlink(outside, target + "/ca.crt");
  std::string zip = dir.file("files.zip");
  makeZip(zip, {{"ca.crt", "new ca"}, {"client.key", "new key"}});
  helpers.extractZip(zip, target);
  EXPECT_EQ(helpers.readFile(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(target + "/ca.crt"));
  EXPECT_EQ(helpers.readFile(target + "/ca.crt"), "new ca");
  EXPECT_EQ(helpers.readFile(target + "/client.key"), "new key");

  fs::create_directory_symlink(dir.file("outside"), target + "/sub");
  std::string through = dir.file("through.zip");
  makeZip(through, {{"sub/planted", "x"}});
  EXPECT_EQ(errorOf([&] { helpers.extractZip(through, target); }),
            "Cannot extract into \"" + target + "/sub\": it is a symbolic link");
  EXPECT_THAT(tree(dir.file("outside")), UnorderedElementsAre("ca.crt"));
}

// A member whose mode marks a symbolic link rejects the whole archive before any member is
// written, so even ca.crt, listed first, is not extracted.
TEST_F(HelpersFileTest, ArchiveWithALinkMemberIsRefusedBeforeWriting) {
  std::string zip = dir.file("link.zip");
  makeZip(zip, {{"ca.crt", "ca"}, {"evil", "/etc/passwd", S_IFLNK | 0777}});
  std::string target = dir.file("out");
  EXPECT_EQ(errorOf([&] { helpers.extractZip(zip, target); }),
            "Cannot extract the archive \"" + zip + "\": the member \"evil\" is a symbolic link");
  EXPECT_FALSE(fs::exists(target + "/ca.crt"));
}

TEST_F(HelpersFileTest, DamagedArchivesRaiseTheReason) {
  std::string text = dir.write("text.zip", "this is no archive");
  EXPECT_EQ(errorOf([&] { helpers.extractZip(text, dir.file("out")); }),
            "Cannot open the archive \"" + text + "\": Not a zip archive");

  // A good member before the damaged one replaces nothing either: the old files stay a set.
  std::string zip = dir.file("bad.zip");
  makeZip(zip, {{"client.key", "new key"}, {"ca.crt", "CERTIFICATE-BYTES"}});
  std::string bytes = slurp(zip);
  // Changing one stored byte leaves the archive readable but the member's CRC no longer matches.
  bytes[bytes.find("CERTIFICATE-BYTES")] = 'X';
  std::string damaged = dir.write("damaged.zip", bytes);
  std::string target = dir.file("out");
  dir.write("out/ca.crt", "old");
  dir.write("out/client.key", "old key");
  EXPECT_EQ(errorOf([&] { helpers.extractZip(damaged, target); }),
            "Cannot extract \"ca.crt\" from \"" + damaged + "\": CRC error");
  // Extraction is all or nothing: the good client.key member did not replace the old file either.
  EXPECT_THAT(tree(target), UnorderedElementsAre("ca.crt", "client.key"));
  EXPECT_EQ(helpers.readFile(target + "/ca.crt"), "old");
  EXPECT_EQ(helpers.readFile(target + "/client.key"), "old key");

  // Cutting off the last 10 bytes removes part of the archive's trailing directory, and opening it
  // raises an Error.
  std::string truncated = dir.write("truncated.zip", bytes.substr(0, bytes.size() - 10));
  EXPECT_THROW(helpers.extractZip(truncated, target), Error);
}

struct Phrase {
  std::string string;
  std::string errorMessage;
  bool flag = false;
};

// The result comes from the last line holding any phrase, and within that line the phrase listed
// first wins: "exiting after AUTH_FAILED" gives AUTH_FAILED because it is listed before "exiting".
TEST_F(HelpersFileTest, FindInFileTakesTheLastMatchingLineAndTheFirstListedRow) {
  const std::vector<Phrase> phrases = {
      {"Initialization Sequence Completed", "", true},
      {"AUTH_FAILED", "Authentication failed.", false},
      {"SIGUSR1", "Connection restarted.", false},
      {"exiting", "OpenVPN exited.", false},
  };
  std::string log = dir.write("log",
                              "start\n"
                              "Initialization Sequence Completed\n"
                              "SIGUSR1[soft,ping-restart] received\n"
                              "nothing here\n");
  std::optional<Phrase> last = helpers.findInFile(log, phrases);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->string, "SIGUSR1");
  EXPECT_EQ(last->errorMessage, "Connection restarted.");

  dir.write("both", "exiting after AUTH_FAILED\n");
  EXPECT_EQ(helpers.findInFile(dir.file("both"), phrases)->string, "AUTH_FAILED");

  EXPECT_FALSE(helpers.findInFile(dir.write("quiet", "all calm\n"), phrases));
  // A directory or a missing file gives nullopt rather than an Error.
  EXPECT_FALSE(helpers.findInFile(dir.path().string(), phrases));
  EXPECT_FALSE(helpers.findInFile(dir.file("missing"), phrases));
}

TEST(HelpersSearchTest, ReturnsTheFirstRecordWithTheValue) {
  Helpers helpers;
  json data = json::parse(R"([
    {"name": "a", "id": 1},
    "not a record",
    {"name": "b"},
    {"name": "c", "id": 2},
    {"name": "d", "id": 2}
  ])");
  // Items that are not objects, or lack the key, are skipped. Of two records with id 2 the first
  // wins. Numbers compare by JSON value, so 1.0 finds id 1, while the string "2" matches nothing.
  EXPECT_EQ(helpers.search("id", 2, data), data[3]);
  EXPECT_EQ(helpers.search("id", 1.0, data), data[0]);
  EXPECT_EQ(helpers.search("id", "2", data), std::nullopt);
  EXPECT_EQ(helpers.search("id", 3, data), std::nullopt);
  EXPECT_EQ(helpers.search("id", 1, json::array()), std::nullopt);
  EXPECT_EQ(helpers.search("id", 1, std::nullopt), std::nullopt);
}

class CertificateTest : public ::testing::Test {
 protected:
  // The injected clock always returns this count of seconds.
  static constexpr std::int64_t NOW = 1'900'000'000;

  // Queues openssl's answer and then date's answer, consumed in that call order; the text after
  // "notAfter=" becomes date's input.
  bool expiresSoon(const std::string& dateOutput) {
    runner.respond({0, "notAfter=Mar 17 12:00:00 2030 GMT\n", ""});
    runner.respond({0, dateOutput, ""});
    return helpers.isCertificateExpired("/certs/client.crt");
  }

  FakeCommandRunner runner;
  Helpers helpers{runner, [] { return NOW; }};
};

// Both tools are run as argument lists, not shell lines, so the date text is passed as one
// argument.
TEST_F(CertificateTest, RunsOpensslThenDateWithoutAShell) {
  expiresSoon("1900000000\n");
  EXPECT_THAT(
      runner.calls(),
      ::testing::ElementsAre(
          Call::program({"openssl", "x509", "-enddate", "-noout", "-in", "/certs/client.crt"}),
          Call::program({"date", "-d", "Mar 17 12:00:00 2030 GMT", "+%s"})));
}

TEST_F(CertificateTest, ExpiresWhenLessThanFifteenDaysAreLeft) {
  // 1296000 is 15 × 86400 seconds: exactly fifteen days left is not expired, one second less is.
  // Surrounding whitespace and a missing newline are tolerated.
  EXPECT_FALSE(expiresSoon(std::to_string(NOW + 1296000) + "\n"));
  EXPECT_TRUE(expiresSoon(std::to_string(NOW + 1295999) + "\n"));
  EXPECT_TRUE(expiresSoon(std::to_string(NOW - 5)));
  EXPECT_FALSE(expiresSoon("  " + std::to_string(NOW + 9'000'000) + " \n"));
}

TEST_F(CertificateTest, UnreadableCertificateAsksDateAboutTheEmptyText) {
  // When openssl fails, date is asked about the empty text, and its answer alone decides the
  // result.
  runner.respond({1, "", "Could not open file\n"});
  runner.respond({0, std::to_string(NOW - 3600) + "\n", ""});
  EXPECT_TRUE(helpers.isCertificateExpired("/certs/missing.crt"));
  EXPECT_EQ(runner.calls().at(1), Call::program({"date", "-d", "", "+%s"}));
}

TEST_F(CertificateTest, DateWithoutANumberRaises) {
  // Empty output, text, and digits followed by letters all raise the same Error naming the
  // certificate.
  for (const char* output : {"", "date: invalid date\n", "12abc\n"}) {
    EXPECT_EQ(errorOf([&] { expiresSoon(output); }),
              "Cannot read the end date of the certificate \"/certs/client.crt\"")
        << output;
  }
}

}  // namespace
}  // namespace norvane
