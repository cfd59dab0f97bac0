// Credential bundle extraction into a scratch directory: nothing may land outside it and no
// member may become or follow a link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"

namespace {

namespace fs = std::filesystem;
using norvane::fuzz::require;

void checkScratch(const fs::path& scratch) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(scratch, error), end; !error && it != end;
       it.increment(error)) {
    fs::file_status status = it->symlink_status();
    require(fs::is_regular_file(status) || fs::is_directory(status),
            "only files and directories: " + it->path().string());
  }
  require(!error, "the scratch directory can be walked");
}

void checkNothingOutside(const fs::path& parent) {
  for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
    std::string name = entry.path().filename();
    require(name == "scratch" || name == "bundle.zip", "written outside: " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Relative members must not reach the process's working directory either.
  static const fs::path parent = norvane::fuzz::processDirectory();
  static const fs::path scratch = parent / "scratch";
  static const fs::path bundle = parent / "bundle.zip";
  fs::remove_all(scratch);
  fs::create_directory(scratch);
  norvane::fuzz::writeFile(bundle, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    norvane::Helpers().extractZip(bundle, scratch.string());
  } catch (const norvane::Error&) {
  }
  checkScratch(scratch);
  checkNothingOutside(parent);
  fs::remove_all(scratch);
  return 0;
}
