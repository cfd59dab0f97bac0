/*
 * Creates a uniquely named directory with mkdtemp and removes it recursively when the object is
 * destroyed. file and write resolve names inside it. The free functions write and read whole files
 * in binary mode, so content passes through byte for byte.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace norvane {

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside the buffer itself, which is why path_ is taken from pattern
  // afterwards; on failure errno gives the reason.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  // Errors are ignored so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::file(std::string_view name) const { return (path_ / name).string(); }

std::string ScopedTempDir::write(std::string_view name, std::string_view content) const {
  std::string target = file(name);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::ofstream(target, std::ios::binary) << content;
  return target;
}

void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields equal iterators, hence the empty text for a missing file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace norvane
