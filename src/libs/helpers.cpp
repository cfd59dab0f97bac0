/*
 * Wraps file, process and archive chores for the rest of the program, raising each failure as an
 * Error whose message names the action and the path. The access, size and symlink queries go
 * through fileExist and throw when the path is missing. writeZip saves a download to a freshly
 * created private file. extractZip checks every member of an archive first, then stages each file
 * as a temporary beside its final name and renames them into place only after all were written.
 * Member directories are opened by descriptor with O_NOFOLLOW, so links below the target are not
 * followed.
 */
#include "libs/helpers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "libs/clock.hpp"
#include "libs/errors.hpp"
#include "libs/file_descriptor.hpp"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Fifteen days in seconds, 15 × 24 × 60 × 60 = 1,296,000; a certificate ending sooner than this
// counts as expired.
constexpr std::int64_t RENEWAL_WINDOW_SECONDS = std::int64_t{15} * 24 * 60 * 60;
constexpr std::size_t CHUNK_SIZE = std::size_t{64} * 1024;
constexpr mode_t KEY_FILE_MODE = 0600;

std::string doesNotExist(const std::string& path) {
  return fmt::format("The file \"{}\" does not exist!", path);
}

std::string notReadable(const std::string& path) {
  return fmt::format("The file \"{}\" is not readable!", path);
}

[[noreturn]] void failOn(std::string_view action, const std::string& path, std::string_view why) {
  throw Error(fmt::format("Cannot {} \"{}\": {}", action, path, why));
}

[[noreturn]] void failOn(std::string_view action, const std::string& path) {
  // Opening with O_NOFOLLOW fails with ELOOP on a link, so that errno is reported as a plain
  // reason instead of the system text.
  failOn(action, path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
}

// write(2) may accept fewer bytes than asked; the loop drops what was written and retries the
// rest, so either every byte lands or an Error is thrown.
void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t count = retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (count < 0) failOn("write", path);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

std::string readAll(int fd, const std::string& path) {
  std::string content;
  std::vector<char> buffer(CHUNK_SIZE);
  for (;;) {
    ssize_t count = retryOnInterrupt([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (count < 0) failOn("read", path);
    if (count == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // Example: " 42\n" keeps the span from '4' to '2' and becomes "42"; an all-blank text becomes
  // empty.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be an integer with an optional leading '-': "1700000000" gives
  // 1700000000, while "", "12abc" or a value beyond 64 bits gives nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// A ZIP archive opened for reading, discarded when dropped.
using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ArchiveFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

/// A member of an archive with its path made safe: no empty, "." or ".." components.
struct Member {
  zip_uint64_t index = 0;
  std::string name;
  std::vector<std::string> directories;
  /// Empty for a directory member.
  std::string file;
};

Archive openArchive(const std::string& path) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency on open; a failure returns only an
  // error code, which is turned into its text here.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    failOn("open the archive", path, reason);
  }
  return {archive, &zip_discard};
}

std::vector<std::string> safeComponents(std::string_view name) {
  std::vector<std::string> components;
  while (!name.empty()) {
    std::size_t slash = std::min(name.find('/'), name.size());
    std::string_view component = name.substr(0, slash);
    // Empty, "." and ".." parts are dropped rather than resolved, so "../../etc/x" becomes {"etc",
    // "x"} and "a//./b" becomes {"a", "b"}; no member can name a place above the target.
    if (!component.empty() && component != "." && component != "..") {
      components.emplace_back(component);
    }
    name.remove_prefix(std::min(slash + 1, name.size()));
  }
  return components;
}

bool isLinkMember(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0) return false;
  // In Unix-made archives the upper 16 bits of the external attributes hold the file mode; an
  // entry whose attributes cannot be read is treated as not a link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Everything is checked before the first byte is written, so a refused archive leaves the
// target as it was.
std::vector<Member> listMembers(zip_t* archive, const std::string& zipPath) {
  std::vector<Member> members;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr) failOn("read the archive", zipPath, zip_strerror(archive));
    if (isLinkMember(archive, index)) {
      failOn("extract the archive", zipPath,
             fmt::format("the member \"{}\" is a symbolic link", name));
    }
    Member member{index, name, safeComponents(name), ""};
    // A name made only of dropped parts, such as "./" or "..", leaves nothing to write and is
    // skipped.
    if (member.directories.empty()) continue;
    // A name ending in '/' is a directory member; otherwise the last component is the file, e.g.
    // "conf/a.ovpn" gives directories {"conf"} and file "a.ovpn".
    if (!std::string_view(name).ends_with('/')) {
      member.file = std::move(member.directories.back());
      member.directories.pop_back();
    }
    members.push_back(std::move(member));
  }
  return members;
}

/// A new file beside its final name, removed unless it is moved into place.
class TempFile {
 public:
  TempFile(int directory, std::string finalName, const std::string& shown)
      : directory_(directory), finalName_(std::move(finalName)), shown_(shown) {
    std::random_device random;
    // Each try draws a new random name; only a clash with an existing name (EEXIST) leads to
    // another try, and after 16 clashes the write fails.
    for (int attempt = 0; attempt < 16 && !file_.isOpen(); ++attempt) {
      name_ = fmt::format(".norvane-{:08x}.tmp", random());
      file_ = FileDescriptor(retryOnInterrupt([&] {
        return ::openat(directory_, name_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KEY_FILE_MODE);
      }));
      if (!file_.isOpen() && errno != EEXIST) failOn("write", shown_);
    }
    if (!file_.isOpen()) failOn("write", shown_);
    // The mode given to openat is narrowed by the umask, so it is set to exactly 0600 here.
    if (::fchmod(file_.get(), KEY_FILE_MODE) < 0) failOn("restrict the permissions of", shown_);
  }
  ~TempFile() {
    // Only a file not yet moved into place is still open, so this removes just the leftover of a
    // failed or abandoned extraction.
    if (file_.isOpen()) ::unlinkat(directory_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int get() const { return file_.get(); }

  void moveIntoPlace() {
    // rename(2) replaces a link at the final name instead of writing through it.
    if (::renameat(directory_, name_.c_str(), directory_, finalName_.c_str()) < 0) {
      failOn("write", shown_);
    }
    // Closing the descriptor marks the file as placed, so the destructor leaves the final name
    // alone.
    file_.reset();
  }

 private:
  int directory_;
  std::string finalName_;
  std::string shown_;
  std::string name_;
  FileDescriptor file_;
};

/// Writes the members of one archive below one directory without following any link.
class Extraction {
 public:
  Extraction(zip_t* archive, const std::string& zipPath, const std::string& target)
      : archive_(archive), zipPath_(zipPath), target_(target) {
    std::error_code error;
    fs::create_directories(target_, error);
    if (error) failOn("create the directory", target_, error.message());
    root_ = FileDescriptor(retryOnInterrupt(
        [&] { return ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!root_.isOpen()) failOn("extract into", target_);
  }

  // Every member is written before any is moved into place: a member that fails to unpack
  // leaves the old files as a whole set.
  void extractAll(const std::vector<Member>& members) {
    std::vector<Staged> staged;
    for (const Member& member : members) {
      if (std::optional<Staged> written = stage(member)) staged.push_back(std::move(*written));
    }
    // A failure while staging throws before this loop, and destroying the vector removes every
    // staged temporary.
    for (Staged& member : staged) member.file->moveIntoPlace();
  }

 private:
  /// A member's content beside its final name.
  struct Staged {
    // Keeps the innermost directory open so the descriptor number held by TempFile stays valid
    // until the rename; declared before file, it is closed only after the TempFile has removed any
    // leftover.
    FileDescriptor directory;  // not open: the target itself
    std::unique_ptr<TempFile> file;
  };

  std::optional<Staged> stage(const Member& member) {
    Staged staged;
    std::string shown = target_;
    for (const std::string& component : member.directories) {
      shown += "/" + component;
      // Each component is opened under the one before, and assigning the new descriptor closes its
      // parent: "conf/vpn/a.ovpn" opens conf under the target, then vpn under conf, and creates
      // the temporary in vpn.
      staged.directory = openDirectory(
          staged.directory.isOpen() ? staged.directory.get() : root_.get(), component, shown);
    }
    // A directory member only needs its directories created, so nothing is staged for it.
    if (member.file.empty()) return std::nullopt;
    shown += "/" + member.file;
    int directory = staged.directory.isOpen() ? staged.directory.get() : root_.get();
    staged.file = std::make_unique<TempFile>(directory, member.file, shown);
    copyContent(member, staged.file->get(), shown);
    return staged;
  }

  static FileDescriptor openDirectory(int parent, const std::string& name,
                                      const std::string& shown) {
    // An existing entry is accepted here; the O_NOFOLLOW open below refuses it if it is a link.
    if (::mkdirat(parent, name.c_str(), 0777) < 0 && errno != EEXIST) {
      failOn("create the directory", shown);
    }
    FileDescriptor directory(retryOnInterrupt([&] {
      return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!directory.isOpen()) {
      // O_NOFOLLOW together with O_DIRECTORY reports a link as "not a directory".
      struct stat status {};
      if (errno == ENOTDIR && ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        // Rewriting errno lets failOn report the link plainly; any other entry that is not a
        // directory keeps ENOTDIR.
        errno = ELOOP;
      }
      failOn("extract into", shown);
    }
    return directory;
  }

  void copyContent(const Member& member, int fd, const std::string& shown) {
    ArchiveFile source(zip_fopen_index(archive_, member.index, 0), &zip_fclose);
    if (!source) failOn(extracting(member), zipPath_, zip_strerror(archive_));
    std::vector<char> buffer(CHUNK_SIZE);
    for (;;) {
      zip_int64_t count = zip_fread(source.get(), buffer.data(), buffer.size());
      if (count < 0) failOn(extracting(member), zipPath_, zip_file_strerror(source.get()));
      if (count == 0) return;
      writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(count)), shown);
    }
  }

  static std::string extracting(const Member& member) {
    return fmt::format("extract \"{}\" from", member.name);
  }

  zip_t* archive_;
  // Held by reference; extractZip's zipPath outlives the temporary Extraction built from it.
  const std::string& zipPath_;
  std::string target_;
  FileDescriptor root_;
};

}  // namespace

Helpers::Helpers(CommandRunner& runner, Clock clock) : runner_(&runner), clock_(std::move(clock)) {}

CommandResult Helpers::executeCommand(const std::string& command) const {
  return runner_->executeCommand(command);
}

CommandResult Helpers::executeProgram(const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input) const {
  return runner_->executeProgram(arguments, input);
}

std::string Helpers::readFile(const std::string& path) const {
  if (!isReadable(path)) throw Error(notReadable(path));
  FileDescriptor file(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.isOpen()) failOn("read", path);
  return readAll(file.get(), path);
}

bool Helpers::fileExist(const std::string& path) const {
  std::error_code error;
  // Any error while checking, such as denied search permission, counts as missing; exists follows
  // links, so a dangling link also counts as missing.
  return fs::exists(path, error);
}

// Same test as fileExist, so it is also true when a plain file sits at the path.
bool Helpers::directoryExist(const std::string& path) const { return fileExist(path); }

bool Helpers::createDirectory(const std::string& path) const {
  // Returns false when anything already exists at the path, and true only when it was created here
  // together with any missing parents.
  if (fileExist(path)) return false;
  std::error_code error;
  fs::create_directories(path, error);
  if (error) failOn("create the directory", path, error.message());
  return true;
}

void Helpers::deleteFile(const std::string& path) const {
  // A missing path is no error; unlink removes the name itself, so a link is removed rather than
  // its target.
  if (fileExist(path) && ::unlink(path.c_str()) < 0) failOn("delete", path);
}

std::int64_t Helpers::fileNotEmpty(const std::string& path) const {
  if (!fileExist(path)) throw Error(doesNotExist(path));
  struct stat status {};
  if (::stat(path.c_str(), &status) < 0) failOn("read the size of", path);
  // The size in bytes, 0 for an empty file; stat follows links, so a link reports its target's
  // size.
  return status.st_size;
}

bool Helpers::isReadable(const std::string& path) const {
  if (!fileExist(path)) throw Error(doesNotExist(path));
  return ::access(path.c_str(), R_OK) == 0;
}

bool Helpers::isWritable(const std::string& path) const {
  if (!fileExist(path)) throw Error(doesNotExist(path));
  return ::access(path.c_str(), W_OK) == 0;
}

bool Helpers::isSymlink(const std::string& path) const {
  if (!fileExist(path)) throw Error(doesNotExist(path));
  std::error_code error;
  return fs::is_symlink(path, error);
}

void Helpers::copyFile(const std::string& source, const std::string& target) const {
  // A missing source is skipped silently, and an existing target is overwritten.
  if (!fileExist(source)) return;
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) failOn(fmt::format("copy \"{}\" to", source), target, error.message());
}

void Helpers::renameFile(const std::string& source, const std::string& target) const {
  if (!fileExist(source)) return;
  std::error_code error;
  fs::rename(source, target, error);
  if (error) failOn(fmt::format("rename \"{}\" to", source), target, error.message());
}

void Helpers::deleteDirectory(const std::string& path) const {
  if (!fileExist(path)) return;
  std::error_code error;
  fs::remove_all(path, error);
  if (error) failOn("delete the directory", path, error.message());
}

std::string Helpers::getOperatingSystem() const {
  struct utsname system {};
  if (::uname(&system) < 0) throwSystemError("uname");
  return fmt::format("{} {}", system.sysname, system.release);
}

void Helpers::writeZip(const std::string& path, std::string_view content) const {
  // The archive may sit in a shared directory such as /tmp: whatever is at the path (a planted
  // link, a file someone else owns and could still read) goes, and a new file is made that
  // nobody can have opened before.
  if (::unlink(path.c_str()) < 0 && errno != ENOENT) failOn("replace", path);
  FileDescriptor file(retryOnInterrupt([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  KEY_FILE_MODE);
  }));
  if (!file.isOpen()) failOn("write", path);
  // The umask may narrow the mode passed to open, so it is set to 0600 here.
  if (::fchmod(file.get(), KEY_FILE_MODE) < 0) failOn("restrict the permissions of", path);
  writeAll(file.get(), content, path);
}

void Helpers::extractZip(const std::string& zipPath,
                         const std::optional<std::string>& targetDirectory) const {
  if (!isReadable(zipPath)) throw Error(notReadable(zipPath));
  Archive archive = openArchive(zipPath);
  // Every member is listed and checked before Extraction creates the target directory.
  std::vector<Member> members = listMembers(archive.get(), zipPath);
  // Without a target the members go below the current working directory.
  Extraction(archive.get(), zipPath, targetDirectory.value_or(".")).extractAll(members);
}

std::optional<nlohmann::ordered_json> Helpers::search(
    const std::string& key, const nlohmann::ordered_json& value,
    const std::optional<nlohmann::ordered_json>& data) const {
  // Returns the first object element whose key equals value; non-object elements are skipped, and
  // missing or non-array data gives nullopt.
  if (!data || !data->is_array()) return std::nullopt;
  for (const nlohmann::ordered_json& element : *data) {
    if (!element.is_object()) continue;
    auto entry = element.find(key);
    if (entry != element.end() && *entry == value) return element;
  }
  return std::nullopt;
}

void Helpers::forEachLine(const std::string& path,
                          const std::function<void(std::string_view)>& visit) const {
  std::error_code error;
  // A missing path, a directory or any other non-regular file is treated as having no lines.
  if (!fs::is_regular_file(path, error)) return;
  // Binary mode keeps a trailing '\r' on each line, because getline removes only the '\n'.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(notReadable(path));
  std::string line;
  while (std::getline(file, line)) visit(line);
  // bad() marks a real read error, told apart from the normal end of file that ends the loop.
  if (file.bad()) failOn("read", path, "input error");
}

bool Helpers::isCertificateExpired(const std::string& path) const {
  std::string endDate =
      executeProgram({"openssl", "x509", "-enddate", "-noout", "-in", path}).output;
  std::string_view text = endDate;
  // openssl prints "notAfter=<date>" followed by a newline; both are stripped so that date -d
  // receives only the date text.
  if (text.starts_with("notAfter=")) text.remove_prefix(std::strlen("notAfter="));
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  std::string seconds = executeProgram({"date", "-d", std::string(text), "+%s"}).output;
  std::optional<std::int64_t> end = parseInteger(seconds);
  if (!end) {
    throw Error(fmt::format("Cannot read the end date of the certificate \"{}\"", path));
  }
  // True when fewer than 15 days remain or the end has passed: 864,000 seconds (10 days) left is
  // less than 1,296,000 and gives true, while 20 days left gives false.
  return *end - clock_() < RENEWAL_WINDOW_SECONDS;
}

}  // namespace norvane
