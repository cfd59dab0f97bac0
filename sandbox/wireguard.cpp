/*
 * Runs the `wg` program and keeps track of the server's WireGuard interface. runProgram starts a
 * program without a shell, collects its standard output and error in one string through a pipe and
 * waits for its exit status. WireguardInterface asks `wg` for the public key once and caches it,
 * and adds or removes peers. With an empty name it runs nothing and makes up a public key at
 * construction.
 */
#include "wireguard.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>

#include "errors.hpp"

// Passed to posix_spawnp, so the child gets the sandbox's environment.
extern char** environ;

namespace norvane::sandbox {
namespace {

// Size of an X25519 public key.
constexpr std::size_t kKeyBytes = 32;

std::string trimmed(const std::string& text) {
  // All-whitespace or empty text gives "".
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string readAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // Interrupted reads are retried; an error or end of file returns what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // -1 also when waitpid fails or a signal killed the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sandbox blocks SIGINT and SIGTERM in every thread and ignores SIGPIPE; its children start
// with neither.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};

  // Standard output and error both go to the same pipe end, so their text interleaves in one
  // string; the empty mask and the SIGPIPE default undo what the sandbox set.
  explicit SpawnSetup(int outputFd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A made-up server key for a service without an interface: a real X25519 public key.
std::string madeUpPublicKey() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), EVP_PKEY_free);
  std::array<unsigned char, kKeyBytes> raw{};
  std::size_t size = raw.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size) != 1) {
    throw SandboxError("cannot make a WireGuard key");
  }
  std::array<unsigned char, 4 * (kKeyBytes + 2) / 3 + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments) {
  std::array<int, 2> pipeFds{};
  // O_CLOEXEC keeps the read end out of the child; dup2 gives the child a stdout and stderr
  // without the flag. A failed pipe returns status -1 and no output.
  if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers stay valid while `arguments` lives, which spans the spawn.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = 0;
  {
    SpawnSetup setup(pipeFds[1]);
    spawned = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  }
  ::close(pipeFds[1]);
  ProgramResult result;
  // A failed spawn leaves status -1 and no output.
  if (spawned == 0) {
    result.output = readAll(pipeFds[0]);
    result.status = waitFor(pid);
  }
  ::close(pipeFds[0]);
  return result;
}

WireguardInterface::WireguardInterface(std::string name) : name_(std::move(name)) {
  // Only a nameless interface gets its key now; a named one asks `wg` on first use.
  if (name_.empty()) publicKey_ = madeUpPublicKey();
}

std::string WireguardInterface::publicKey() {
  if (publicKey_) return *publicKey_;
  ProgramResult shown = runProgram({"wg", "show", name_, "public-key"});
  std::string key = trimmed(shown.output);
  // A failure is not cached, so the next call asks `wg` again.
  if (shown.status != 0 || key.empty()) {
    throw SandboxError("wg show " + name_ + " public-key failed: " + key);
  }
  publicKey_ = key;
  return key;
}

void WireguardInterface::addPeer(const std::string& key, const std::string& address) const {
  // Without an interface, adding is a no-op.
  if (name_.empty()) return;
  ProgramResult added = runProgram({"wg", "set", name_, "peer", key, "allowed-ips", address});
  if (added.status != 0) {
    throw SandboxError("wg set " + name_ + " peer failed: " + trimmed(added.output));
  }
}

void WireguardInterface::removePeer(const std::string& key) const {
  // The result is ignored.
  if (!name_.empty()) runProgram({"wg", "set", name_, "peer", key, "remove"});
}

}  // namespace norvane::sandbox
