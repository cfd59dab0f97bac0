/*
 * Whole-file reading and writing helpers that turn every failure into a SandboxError naming the
 * file and the errno text. writeFile creates or truncates a file, forces the given mode and loops
 * until every byte is written.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  // Reads errno, so it is called straight after the failing system call.
  throw SandboxError(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open", path);
  std::ostringstream text;
  // Streaming the buffer copies the whole file in binary mode, with no newline translation.
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot create", path);
  // An existing file keeps its old mode through O_CREAT; key files must not stay readable.
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    fail("cannot chmod", path);
  }
  std::size_t done = 0;
  // write() may write less than asked, so the loop advances `done` until the whole text is out; a
  // write interrupted by a signal (EINTR) is retried.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported too, since buffered write errors can surface there.
  if (::close(fd) != 0) fail("cannot close", path);
}

}  // namespace norvane::sandbox
