#include "libs/secure_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "libs/errors.hpp"
#include "libs/file_descriptor.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;

struct Owner {
  uid_t uid;
  gid_t gid;
};

[[noreturn]] void fail(const std::string& path, const char* call, int error) {
  throw Error(fmt::format("Cannot write the file \"{}\": {}: {}", path, call,
                          std::generic_category().message(error)));
}

/// A temporary file beside the target; removed unless it was renamed into place.
class TempFile {
 public:
  TempFile(std::string pattern, const std::string& shownPath)
      : path_(std::move(pattern)), shownPath_(shownPath) {
    // mkostemp opens with O_CREAT|O_EXCL and mode 0600, so no one else can slip in first.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(shownPath_, "mkostemp", errno);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void own(Owner owner) {
    if (::fchown(fd_, owner.uid, owner.gid) == 0) return;
    // An ordinary user may not give files away; the file is then simply theirs.
    int error = errno;
    if (::geteuid() == 0) fail(shownPath_, "fchown", error);
  }

  void setMode(mode_t mode) { check(::fchmod(fd_, mode) == 0, "fchmod"); }

  void write(std::string_view content) {
    while (!content.empty()) {
      ssize_t written =
          retryOnInterrupt([&] { return ::write(fd_, content.data(), content.size()); });
      check(written >= 0, "write");
      content.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void syncAndClose() {
    check(retryOnInterrupt([&] { return ::fsync(fd_); }) == 0, "fsync");
    int result = ::close(fd_);
    fd_ = -1;
    check(result == 0, "close");
  }

  void renameTo(const std::string& target) {
    check(::rename(path_.c_str(), target.c_str()) == 0, "rename");
    renamed_ = true;
  }

 private:
  void check(bool ok, const char* call) const {
    if (!ok) fail(shownPath_, call, errno);
  }

  std::string path_;
  const std::string& shownPath_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Replacing a symbolic link by a file would cut the link; write to where it points instead.
std::string followLink(const std::string& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path target = fs::canonical(path, error);
  return error ? path : target.string();
}

Owner ownerFor(const std::string& target, const std::string& directory) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 || ::stat(directory.c_str(), &info) == 0) {
    return {info.st_uid, info.st_gid};
  }
  return {::geteuid(), ::getegid()};
}

// The rename is durable only once the directory is on disk. It has happened by now and cannot be
// undone, so a failure here is not reported.
void syncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  const std::string target = followLink(path);
  const fs::path parent = fs::path(target).parent_path();
  const std::string directory = parent.empty() ? std::string(".") : parent.string();
  const Owner owner = ownerFor(target, directory);

  TempFile temp(fmt::format("{}/.{}.XXXXXX", directory, fs::path(target).filename().string()),
                path);
  temp.own(owner);
  temp.setMode(mode);
  temp.write(content);
  temp.syncAndClose();
  temp.renameTo(target);
  syncDirectory(directory);
}

}  // namespace norvane
