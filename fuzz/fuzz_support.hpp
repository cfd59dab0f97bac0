#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace norvane::fuzz {

/// Ends the run loudly so libFuzzer keeps the input: a broken invariant is a finding.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

/// A directory of this process under /tmp, made on first use, kept for the whole run and removed
/// when the run ends normally (a crash leaves it for inspection).
inline const std::string& processDirectory() {
  // Never destroyed: the exit handler below runs after the destructors of function statics.
  static const std::string& directory = *new std::string([] {
    std::string pattern = "/tmp/norvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    return pattern;
  }());
  static const int removedAtExit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  static_cast<void>(removedAtExit);
  return directory;
}

inline void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write " + path);
}

}  // namespace norvane::fuzz
