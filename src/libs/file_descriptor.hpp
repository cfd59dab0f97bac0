#pragma once

#include <cerrno>
#include <string>

namespace norvane {

/// An owned file descriptor, closed when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  int release();
  /// Closes the descriptor; errors of close(2) are ignored, the descriptor is gone either way.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

/// Raises an Error "<call>: <reason of errno>".
[[noreturn]] void throwSystemError(const std::string& call);

/// Calls `call` again while it fails with EINTR.
template <class Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace norvane
