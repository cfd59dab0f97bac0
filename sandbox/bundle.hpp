#pragma once

#include <string>
#include <vector>

namespace norvane::sandbox {

/// One member of a ZIP archive.
struct ArchiveMember {
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

/// The bytes of a ZIP archive holding the members in order; raises SandboxError.
std::string makeZip(const std::vector<ArchiveMember>& members);

}  // namespace norvane::sandbox
