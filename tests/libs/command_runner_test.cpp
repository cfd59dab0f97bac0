/*
 * Tests SystemCommandRunner, which runs a shell command line or an argv list and returns the exit
 * status, stdout and stderr. A status that is negative means the child was killed by that signal
 * number. The tests cover large output read from both pipes at once, input fed while output is
 * read, and SIGPIPE left as found. They also cover a time limit that kills the whole process
 * group, and returning while a background child still holds the pipes. Liveness is checked through
 * /proc.
 */
#include "libs/command_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

namespace norvane {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process is gone or only waits for its parent (reparented, so maybe not ours) to reap it.
bool isDeadOrZombie(pid_t pid) {
  // A process with no readable stat entry is taken as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows ") " after the command name, which may itself contain parentheses,
  // hence rfind: "42 (sleep) S ..." gives 'S'.
  char state = line.at(line.rfind(')') + 2);
  // Z is a zombie; X and x are dead.
  return state == 'Z' || state == 'X' || state == 'x';
}

// A SIGKILL is delivered asynchronously; give the kernel a moment under load.
bool becomesDeadOrZombie(pid_t pid) {
  // Up to 100 polls of 20 ms, about two seconds in all.
  for (int i = 0; i < 100; ++i) {
    if (isDeadOrZombie(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SystemCommandRunnerTest, ShellFormReportsTheShellsStatusAndBothStreams) {
  struct Case {
    std::string command;
    CommandResult expected;
  };
  // A pipeline reports its last command's status, a self-sent SIGTERM gives -SIGTERM, and binary
  // output including NUL survives (the explicit length 5 keeps the NUL).
  const Case cases[] = {
      {"false | true", {0, "", ""}},
      {"true | false", {1, "", ""}},
      {"echo out; echo err >&2; exit 3", {3, "out\n", "err\n"}},
      {"true", {0, "", ""}},
      {"kill -TERM $$", {-SIGTERM, "", ""}},
      {"printf '\\377\\000x\\r\\n'", {0, std::string("\xff\0x\r\n", 5), ""}},
  };
  SystemCommandRunner runner;
  for (const Case& c : cases) {
    CommandResult result = runner.executeCommand(c.command);
    EXPECT_EQ(result.returncode, c.expected.returncode) << c.command;
    EXPECT_EQ(result.output, c.expected.output) << c.command;
    EXPECT_EQ(result.errors, c.expected.errors) << c.command;
  }
}

TEST(SystemCommandRunnerTest, ProgramArgumentsReachTheProgramUnchanged) {
  // No shell is involved: spaces, quotes, ";", "$HOME", "*" and the empty argument arrive as
  // separate literal arguments, and printf repeats "[%s]" for each.
  CommandResult result = SystemCommandRunner().executeProgram(
      {"printf", "[%s]", "two words", "\"double\" 'single'", "a; exit 7", "$HOME", "*", ""});
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.output, "[two words][\"double\" 'single'][a; exit 7][$HOME][*][]");
}

TEST(SystemCommandRunnerTest, ProgramThatCannotStartGives127AndTheReason) {
  SystemCommandRunner runner;
  CommandResult missing = runner.executeProgram({"/nonexistent/norvane-tool", "x"});
  // Status 127, nothing on stdout, and "<program>: <reason>\n" on stderr when the program cannot
  // be started.
  EXPECT_EQ(missing.returncode, 127);
  EXPECT_EQ(missing.output, "");
  EXPECT_EQ(missing.errors, "/nonexistent/norvane-tool: No such file or directory\n");

  // The reason for a name searched on PATH depends on the PATH (an unreadable entry gives
  // "Permission denied"), so only its form is fixed.
  CommandResult searched = runner.executeProgram({"norvane-no-such-program"});
  EXPECT_EQ(searched.returncode, 127);
  EXPECT_THAT(searched.errors, MatchesRegex("norvane-no-such-program: [A-Za-z ]+\n"));

  // Through the shell, the not-found status and message come from the shell itself.
  CommandResult viaShell = runner.executeCommand("norvane-no-such-program");
  EXPECT_EQ(viaShell.returncode, 127);
  EXPECT_NE(viaShell.errors.find("norvane-no-such-program"), std::string::npos);
}

TEST(SystemCommandRunnerTest, DrainsMegabytesOnBothPipesAtOnce) {
  // tee alternates between the two pipes; a runner that reads one at a time stalls it.
  CommandResult result =
      SystemCommandRunner().executeCommand("head -c 3000000 /dev/urandom | tee /dev/stderr");
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.output.size(), 3000000u);
  EXPECT_TRUE(result.output == result.errors);
}

TEST(SystemCommandRunnerTest, FeedsInputWhileReadingOutput) {
  SystemCommandRunner runner;
  EXPECT_EQ(runner.executeProgram({"cat"}, "one\ntwo").output, "one\ntwo");
  // Empty input gives empty output and still ends the child's input.
  EXPECT_EQ(runner.executeProgram({"cat"}, "").output, "");

  // More than any pipe holds in both directions: cat blocks on its output until we read.
  std::string big(4'000'000, 'x');
  // Every 997th byte is changed so lost or reordered chunks show up in the comparison.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  CommandResult echoed = runner.executeProgram({"cat"}, big);
  EXPECT_EQ(echoed.returncode, 0);
  EXPECT_TRUE(echoed.output == big);
}

TEST(SystemCommandRunnerTest, ChildThatStopsReadingDoesNotKillUs) {
  SystemCommandRunner runner;
  std::string big(4'000'000, 'x');
  // "true" exits without reading its input; writing the rest must not fail the run.
  EXPECT_EQ(runner.executeProgram({"true"}, big).returncode, 0);
  // The child reads 5 bytes and closes its input while megabytes remain unwritten.
  CommandResult partial = runner.executeProgram({"sh", "-c", "head -c 5; echo; sleep 0.1"}, big);
  EXPECT_EQ(partial.returncode, 0);
  EXPECT_EQ(partial.output, "xxxxx\n");

  // The runner must leave SIGPIPE neither blocked nor pending in this thread.
  sigset_t mask;
  sigset_t pending;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE left blocked";
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "SIGPIPE left pending";
}

TEST(SystemCommandRunnerTest, WithoutInputTheChildSharesOurStandardInput) {
  // Without input, the child's fd 0 must point to the same file as the test's own.
  std::string ours = std::filesystem::read_symlink("/proc/self/fd/0").string();
  CommandResult result = SystemCommandRunner().executeProgram({"readlink", "/proc/self/fd/0"});
  EXPECT_EQ(result.output, ours + "\n");
}

TEST(SystemCommandRunnerTest, TimeLimitKillsTheWholeGroupAndKeepsWhatWasPrinted) {
  auto start = std::chrono::steady_clock::now();
  // A 1 s limit against a shell that waits for a 30 s background sleep.
  CommandResult result = SystemCommandRunner(1s).executeCommand(
      "echo started; echo warned >&2; sleep 30 & echo $!; wait");
  EXPECT_LT(secondsSince(start), 5);
  EXPECT_EQ(result.returncode, -SIGKILL);
  EXPECT_EQ(result.errors, "warned\n");
  // "started\n" is 8 bytes; what follows is the background pid printed by "echo $!".
  ASSERT_EQ(result.output.substr(0, 8), "started\n");
  // The background sleep is in the killed group too, so it must die, not only the shell.
  EXPECT_TRUE(becomesDeadOrZombie(std::stoi(result.output.substr(8))));
}

TEST(SystemCommandRunnerTest, BackgroundChildHoldingThePipesDoesNotHoldTheRunner) {
  auto start = std::chrono::steady_clock::now();
  // With a 60 s limit and a 200 ms second argument, the run must end in under 5 s although the
  // background sleep keeps the pipes open for 30 s.
  CommandResult result = SystemCommandRunner(60s, 200ms).executeCommand("sleep 30 & echo $!");
  EXPECT_LT(secondsSince(start), 5);
  EXPECT_EQ(result.returncode, 0);
  pid_t background = std::stoi(result.output);
  // It is no business of the runner's once the started process has ended normally.
  EXPECT_FALSE(isDeadOrZombie(background));
  ::kill(background, SIGKILL);
}

}  // namespace
}  // namespace norvane
