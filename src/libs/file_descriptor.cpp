#include "libs/file_descriptor.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "libs/errors.hpp"

namespace norvane {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

void FileDescriptor::reset() noexcept {
  // Linux frees the descriptor even when close(2) fails, so a failed close is not retried.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void throwSystemError(const std::string& call) {
  throw Error(fmt::format("{}: {}", call, std::strerror(errno)));
}

}  // namespace norvane
