/*
 * Runs an outside program through posix_spawn and captures what it prints, under a time limit. run
 * creates pipes for standard output and error, plus one for input when text is given, spawns the
 * child into a process group of its own, closes this process's copies of the child's ends, and
 * hands the rest to Capture. Capture polls the output pipes, the input pipe and the child's pidfd
 * in one loop: it reads and writes in 64 KiB chunks, reaps the child, kills its group at the
 * deadline, and closes the outputs once the drain limit after the child's exit has passed. The
 * RAII wrappers undo their effects when anything throws.
 */
#include "libs/command_runner.hpp"
#include "libs/file_descriptor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "libs/errors.hpp"

// The spawned child receives this process's environment unchanged.
extern char** environ;

namespace norvane {

CommandRunner::~CommandRunner() = default;

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the end of the child is noticed by looking every so often.
constexpr auto EXIT_CHECK_INTERVAL = std::chrono::milliseconds(50);
// The size of each read and the most that one write offers to the child per poll round.
constexpr std::size_t CHUNK_SIZE = std::size_t{64} * 1024;

// This is for calls that return a negative value and set errno; it throws an error naming the
// call.
void check(long result, const char* call) {
  if (result < 0) throwSystemError(call);
}

// For the calls that return an error number instead of setting errno.
void checkReturned(int error, const char* call) {
  if (error != 0) {
    errno = error;
    throwSystemError(call);
  }
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// O_CLOEXEC keeps these ends out of any other child; the dup2 actions give this child its own
// copies on descriptors 0 to 2, and dup2 targets do not keep the flag.
Pipe makePipe() {
  std::array<int, 2> fds{};
  check(::pipe2(fds.data(), O_CLOEXEC), "pipe2");
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Used only on the parent's write end of the input pipe, so that a full pipe makes write fail with
// EAGAIN instead of stalling the poll loop.
void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  check(flags, "fcntl");
  check(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), "fcntl");
}

/// The descriptor plumbing of a child to be spawned.
class SpawnActions {
 public:
  SpawnActions() { checkReturned(::posix_spawn_file_actions_init(&actions_), "posix_spawn"); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void dup2(int from, int to) {
    checkReturned(::posix_spawn_file_actions_adddup2(&actions_, from, to), "posix_spawn");
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

/// Spawn attributes: a process group of the child's own, SIGPIPE at its default, nothing
/// blocked. The own group lets the time limit kill everything the child started.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    checkReturned(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
    sigset_t none;
    sigset_t pipe;
    ::sigemptyset(&none);
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    // Group 0 means a new group whose id is the child's pid, which is what kill(-pid) later
    // targets.
    checkReturned(::posix_spawnattr_setpgroup(&attributes_, 0), "posix_spawnattr_setpgroup");
    // The child starts with no signals blocked, whatever the spawning thread had blocked.
    checkReturned(::posix_spawnattr_setsigmask(&attributes_, &none), "posix_spawnattr_setsigmask");
    // SIGPIPE goes back to its default in the child even if this process ignores it, so a child
    // writing into a closed pipe ends as it would from a shell.
    checkReturned(::posix_spawnattr_setsigdefault(&attributes_, &pipe),
                  "posix_spawnattr_setsigdefault");
    checkReturned(
        ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        "posix_spawnattr_setflags");
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

/// Blocks SIGPIPE while alive and swallows one raised meanwhile, so that writing to a child
/// that has stopped reading fails with EPIPE instead of ending this process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    ::sigemptyset(&pipe_);
    ::sigaddset(&pipe_, SIGPIPE);
    // Only the calling thread's mask changes; the previous mask is kept so the destructor can
    // restore it exactly.
    checkReturned(::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_), "pthread_sigmask");
    // A SIGPIPE that was already pending is not ours, so the destructor leaves it alone.
    wasPending_ = isPending();
  }
  ~SigpipeBlock() {
    if (!wasPending_ && isPending()) {
      // A zero timeout makes sigtimedwait take the pending signal without waiting; it is retried
      // only when interrupted.
      timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool isPending() noexcept {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

/// A started child. Dropping it before it was reaped kills its group and reaps it, so an
/// error on our side leaves nothing running.
class Child {
 public:
  // Called through syscall(2): the wrapper of glibc 2.36 lacks C linkage for C++.
  explicit Child(pid_t pid)
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    // Once reaped, the pid may belong to another process, so nothing is killed.
    if (status_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is gone, retrying on EINTR so that no zombie stays behind.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// -1 when pidfds are not available (the caller then checks on a timer) or after reaping.
  int pidfd() const { return pidfd_.get(); }
  bool isReaped() const { return status_.has_value(); }

  // WNOHANG makes waitpid return 0 while the child runs; an interruption also counts as not yet
  // ended. Closing the pidfd after the reap takes it out of the poll set.
  bool tryReap() {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0 && errno == EINTR) return false;
    check(done, "waitpid");
    if (done == 0) return false;
    status_ = status;
    pidfd_.reset();
    return true;
  }

  void killGroup() const {
    // ESRCH means the group has no members left; any other failure is thrown.
    if (::kill(-pid_, SIGKILL) == 0) return;
    if (errno != ESRCH) throwSystemError("kill");
    // The child left its group; it is not reaped yet, so its own pid is still its own.
    check(::kill(pid_, SIGKILL), "kill");
  }

  // Only valid after a reap. A child killed by SIGKILL gives -9; exit(3) gives 3.
  int returncode() const {
    if (WIFSIGNALED(*status_)) return -WTERMSIG(*status_);
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_;
  FileDescriptor pidfd_;
  std::optional<int> status_;
};

/// Feeds the child's standard input and collects both of its outputs until it has ended.
class Capture {
 public:
  // Capture takes over the read ends; the write ends stay with the caller. With empty input,
  // standard input closes at once and the child sees end of file immediately.
  Capture(Child& child, Pipe& out, Pipe& err, FileDescriptor in, std::string_view input,
          Clock::time_point deadline, std::chrono::milliseconds drainLimit)
      : child_(child),
        out_(std::move(out.read)),
        err_(std::move(err.read)),
        in_(std::move(in)),
        input_(input),
        deadline_(deadline),
        drainLimit_(drainLimit) {
    if (input_.empty()) in_.reset();
  }

  CommandResult run() {
    // The loop stops only when the child is reaped and both outputs are closed, either by end of
    // file or by the drain limit.
    while (!child_.isReaped() || out_.isOpen() || err_.isOpen()) {
      waitForEvents();
      update(Clock::now());
    }
    result_.returncode = child_.returncode();
    return std::move(result_);
  }

 private:
  void waitForEvents() {
    // There are at most four entries: the two outputs, the input and the pidfd.
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    for (const FileDescriptor* fd : {&out_, &err_}) {
      if (fd->isOpen()) fds.at(count++) = {fd->get(), POLLIN, 0};
    }
    if (in_.isOpen()) fds.at(count++) = {in_.get(), POLLOUT, 0};
    if (child_.pidfd() >= 0) fds.at(count++) = {child_.pidfd(), POLLIN, 0};
    // The timeout makes poll return at the deadline or the end of the drain, so update acts even
    // if no descriptor is ready.
    int ready = ::poll(fds.data(), count, timeoutMs(Clock::now()));
    // An interrupted poll skips the reads, but update still runs on the way round.
    if (ready < 0 && errno == EINTR) return;
    check(ready, "poll");
    for (std::size_t i = 0; i < count; ++i) {
      if (fds.at(i).revents == 0) continue;
      if (fds.at(i).fd == out_.get()) readChunk(out_, result_.output);
      if (fds.at(i).fd == err_.get()) readChunk(err_, result_.errors);
      if (fds.at(i).fd == in_.get()) writeChunk();
    }
  }

  // After the reap, poll waits for what is left of the drain. Before it, poll waits until the
  // deadline unless the group was already killed, and waits at most 50 ms when there is no pidfd
  // to signal the exit. -1 waits without a limit. Rounding up turns 1.2 ms into 2 ms, so poll does
  // not wake just short of the deadline and spin. Time already past clamps to 0.
  int timeoutMs(Clock::time_point now) const {
    Clock::duration left = Clock::duration::max();
    if (child_.isReaped()) {
      left = exitedAt_ + drainLimit_ - now;
    } else {
      if (!killed_) left = deadline_ - now;
      if (child_.pidfd() < 0) left = std::min<Clock::duration>(left, EXIT_CHECK_INTERVAL);
    }
    if (left == Clock::duration::max()) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max()));
  }

  void update(Clock::time_point now) {
    // Reaping comes first, so exitedAt_ is set before the drain test below uses it.
    if (!child_.isReaped() && child_.tryReap()) {
      // This is when the exit was noticed; without a pidfd it can trail the real exit by up to one
      // check interval.
      exitedAt_ = now;
      // Nobody we wait for reads any more; whoever inherited the pipe gets no more input.
      in_.reset();
    }
    // The kill happens once; afterwards the loop waits for the reap through the pidfd or the
    // timer.
    if (!child_.isReaped() && !killed_ && now >= deadline_) {
      child_.killGroup();
      killed_ = true;
    }
    // Closing the pipes here ends the loop even while a descendant still holds them; anything it
    // writes later is lost.
    if (child_.isReaped() && now >= exitedAt_ + drainLimit_) {
      out_.reset();
      err_.reset();
    }
  }

  void readChunk(FileDescriptor& fd, std::string& sink) {
    // EAGAIN is tolerated, since a poll event does not guarantee that data is readable.
    ssize_t count = ::read(fd.get(), buffer_.data(), buffer_.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    check(count, "read");
    // A count of 0 is end of file, so the descriptor is closed and an empty append follows.
    if (count == 0) fd.reset();
    sink.append(buffer_.data(), static_cast<std::size_t>(count));
  }

  void writeChunk() {
    ssize_t count = 0;
    int error = 0;
    {
      SigpipeBlock block;
      count = ::write(in_.get(), input_.data(), std::min(input_.size(), CHUNK_SIZE));
      // errno is saved inside the block because the SigpipeBlock destructor makes calls that may
      // change it.
      error = errno;
    }
    if (count < 0 && (error == EINTR || error == EAGAIN)) return;
    // EPIPE means the child closed its standard input; the rest of the input is dropped without
    // error.
    if (count < 0 && error == EPIPE) {
      in_.reset();
      return;
    }
    errno = error;
    check(count, "write");
    // Partial writes advance the view: 100 KiB of input goes as 64 KiB, then the remaining 36 KiB
    // on a later round.
    input_.remove_prefix(static_cast<std::size_t>(count));
    if (input_.empty()) in_.reset();
  }

  Child& child_;
  FileDescriptor out_;
  FileDescriptor err_;
  FileDescriptor in_;
  // This is a view into the caller's text, which must outlive the capture; run keeps it alive for
  // the whole call.
  std::string_view input_;
  Clock::time_point deadline_;
  std::chrono::milliseconds drainLimit_;
  Clock::time_point exitedAt_{};
  bool killed_ = false;
  CommandResult result_;
  std::vector<char> buffer_ = std::vector<char>(CHUNK_SIZE);
};

/// Starts the child with the pipes in place; returns 0 or the reason it could not start.
int spawn(const std::vector<std::string>& arguments, bool searchPath, Pipe& out, Pipe& err,
          Pipe* in, pid_t& pid) {
  SpawnActions actions;
  // Without input there is no dup2, so the child shares this process's standard input.
  if (in != nullptr) actions.dup2(in->read.get(), STDIN_FILENO);
  actions.dup2(out.write.get(), STDOUT_FILENO);
  actions.dup2(err.write.get(), STDERR_FILENO);
  SpawnAttributes attributes;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The spawn calls take non-const char pointers; the list ends with the null pointer they
  // require.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawnp looks argv[0] up on PATH; posix_spawn takes it as a path.
  auto* start = searchPath ? &::posix_spawnp : &::posix_spawn;
  // The result is an error number, not a -1 with errno set.
  return start(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
}

}  // namespace

SystemCommandRunner::SystemCommandRunner(std::chrono::milliseconds timeLimit,
                                         std::chrono::milliseconds drainLimit)
    : timeLimit_(timeLimit), drainLimit_(drainLimit) {}

// Built on first use with the default limits, then shared by every caller.
SystemCommandRunner& SystemCommandRunner::instance() {
  static SystemCommandRunner runner;
  return runner;
}

CommandResult SystemCommandRunner::executeCommand(const std::string& command) {
  // /bin/sh is an absolute path, so no PATH search is needed; with no input, the shell reads this
  // process's standard input.
  return run({"/bin/sh", "-c", command}, false, std::nullopt);
}

CommandResult SystemCommandRunner::executeProgram(const std::vector<std::string>& arguments,
                                                  const std::optional<std::string>& input) {
  // Refuses an empty list, which would leave argv[0] as the null terminator.
  if (arguments.empty()) throw Error("executeProgram: no program named");
  return run(arguments, true, input);
}

CommandResult SystemCommandRunner::run(const std::vector<std::string>& arguments, bool searchPath,
                                       const std::optional<std::string>& input) const {
  // The deadline is fixed before the pipes and the spawn, so setup time counts against the limit.
  Clock::time_point deadline = Clock::now() + timeLimit_;
  Pipe out = makePipe();
  Pipe err = makePipe();
  std::optional<Pipe> in;
  if (input) in = makePipe();
  pid_t pid = 0;
  int error = spawn(arguments, searchPath, out, err, in ? &*in : nullptr, pid);
  // 127 is the shell's status for a program that cannot be run, for example "prog: No such file or
  // directory\n"; the pipe destructors close every end.
  if (error != 0) return {127, "", fmt::format("{}: {}\n", arguments[0], std::strerror(error))};
  // Wrapping the pid at once makes any later throw kill and reap the child.
  Child child(pid);
  // Without closing these, end of file never comes, because this process would still hold a writer
  // on each pipe.
  out.write.reset();
  err.write.reset();
  FileDescriptor feed;
  if (in) {
    // With the parent's read end closed, writes fail with EPIPE once the child has dropped its
    // standard input.
    in->read.reset();
    setNonBlocking(in->write.get());
    feed = std::move(in->write);
  }
  Capture capture(child, out, err, std::move(feed), input ? *input : std::string_view(), deadline,
                  drainLimit_);
  return capture.run();
}

}  // namespace norvane
