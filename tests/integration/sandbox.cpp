/*
 * Starts the sandbox program as a child process and learns its base URL from the first line it
 * prints. It then drives the sandbox through HTTP control endpoints at that URL's origin. The
 * constructor exports the URL and the sandbox's CA file to the environment so the client under
 * test talks to this sandbox. shared() keeps one instance per process, and its destructor stops
 * the child with SIGTERM and waits for it.
 */
#include "integration/sandbox.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "libs/http_client.hpp"

extern char** environ;

namespace norvane {
namespace {

std::string readFirstLine(int fd) {
  std::string line;
  char c = 0;
  // Reading one byte at a time takes nothing past the newline from the pipe. The line is capped at
  // 4096 bytes, and each byte gets its own 20 s poll.
  while (line.size() < 4096) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20000) <= 0) throw std::runtime_error("sandbox did not start in 20 s");
    if (::read(fd, &c, 1) != 1) throw std::runtime_error("sandbox ended before its URL: " + line);
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("sandbox printed no URL line");
}

}  // namespace

Sandbox::Sandbox(std::vector<std::string> extraArguments) {
  std::vector<std::string> words = {NORVANE_SANDBOX_BINARY, "--state-dir", state_.path().string()};
  words.insert(words.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) throw std::runtime_error("cannot start the sandbox");
  std::string line = readFirstLine(out[0]);
  ::close(out[0]);
  url_ = line.substr(line.find("https://"));
  ::setenv("NORVANE_API_URL", url_.c_str(), 1);
  ::setenv("SSL_CERT_FILE", caFile().c_str(), 1);
}

Sandbox::~Sandbox() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

nlohmann::json Sandbox::control(const std::string& method, const std::string& path,
                                const std::string& body) const {
  std::string origin = url_.substr(0, url_.rfind("/v2"));
  HttpSettings settings;
  settings.caFile = caFile();
  HttpReply reply = CurlHttpClient().send({method, origin + path, {{"Content-Type", "application/json"}}, body},
                                          settings);
  if (reply.status != 200) throw std::runtime_error("sandbox control " + path + ": " + reply.body);
  return nlohmann::json::parse(reply.body);
}

Sandbox& Sandbox::shared() {
  static Sandbox sandbox;
  return sandbox;
}

void Sandbox::reset() const { control("POST", "/__sandbox/reset", "{}"); }

void Sandbox::clearRequests() const { control("DELETE", "/__sandbox/requests", ""); }

void Sandbox::fail(const nlohmann::json& failure) const {
  control("POST", "/__sandbox/fail", failure.dump());
}

nlohmann::json Sandbox::requests() const { return control("GET", "/__sandbox/requests", ""); }

}  // namespace norvane
