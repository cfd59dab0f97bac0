#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvane {

/// A fresh directory under the system's temporary directory, removed with all it holds.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `name` inside the directory, as text.
  std::string file(std::string_view name) const;
  /// Writes `content` to `name` inside the directory and returns its path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

/// Creates or replaces a file with `text`.
void writeText(const std::filesystem::path& path, std::string_view text);

/// The whole content of a file, or the empty text when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace norvane
