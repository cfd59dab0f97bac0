#pragma once

#include <filesystem>
#include <string>

namespace norvane::sandbox {

/// Reads a whole file; raises SandboxError naming the file.
std::string readFile(const std::filesystem::path& path);

/// Creates or truncates a file with the given mode and writes the text; raises SandboxError.
void writeFile(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);

}  // namespace norvane::sandbox
