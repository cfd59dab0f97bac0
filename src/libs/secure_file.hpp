#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace norvane {

/// Replaces the file at `path` with `content` in one step: a reader sees the old file or the new
/// one, never a part. The file gets exactly `mode`; a rewrite keeps the old file's owner and group,
/// a new file takes those of its directory. A symbolic link is followed and stays in place.
/// Raises an Error naming the path and the system's reason; the old file is then untouched.
void writeFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0600);

}  // namespace norvane
