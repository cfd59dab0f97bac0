/*
 * Builds a ZIP archive in memory with libzip. An empty buffer source is opened as an archive and
 * each member is added from its bytes with Unix regular-file permissions. Closing the archive
 * writes it into the source, and the source's bytes are then read back into a string. Any libzip
 * failure becomes a SandboxError carrying libzip's message.
 */
#include "bundle.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <memory>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// The message is copied before zip_error_fini releases the error's storage.
[[noreturn]] void failZip(const std::string& what, zip_error_t* error) {
  std::string reason = zip_error_strerror(error);
  zip_error_fini(error);
  throw SandboxError(what + ": " + reason);
}

void addMember(zip_t* archive, const ArchiveMember& member) {
  // With freep 0 the source points at the member's bytes without copying them, so the members must
  // outlive zip_close, which reads them.
  zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
  if (source == nullptr) failZip("cannot add " + member.name, zip_get_error(archive));
  zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A source that zip_file_add refused is still owned here and must be freed.
    zip_source_free(source);
    failZip("cannot add " + member.name, zip_get_error(archive));
  }
  // Unix modes sit in the high 16 bits of the external attributes, e.g. 0600 gives (0100000 |
  // 0600) << 16 = 0x81800000.
  const zip_uint32_t attributes = (S_IFREG | member.mode) << 16;
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   attributes);
}

std::string readSource(zip_source_t* source) {
  if (zip_source_open(source) < 0) failZip("cannot read the archive", zip_source_error(source));
  zip_source_seek(source, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(source);
  zip_source_seek(source, 0, SEEK_SET);
  // A negative size is treated as an empty archive, and the read must then return exactly that
  // size.
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  zip_int64_t read = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (read != size) throw SandboxError("cannot read the archive back");
  return bytes;
}

}  // namespace

std::string makeZip(const std::vector<ArchiveMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr source(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!source) failZip("cannot make an archive", &error);
  zip_t* archive = zip_open_from_source(source.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) failZip("cannot make an archive", &error);
  // Closing the archive writes it into the source; keep the source alive to read it back.
  zip_source_keep(source.get());
  try {
    for (const ArchiveMember& member : members) addMember(archive, member);
  } catch (...) {
    zip_discard(archive);
    throw;
  }
  if (zip_close(archive) < 0) {
    std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw SandboxError("cannot write the archive: " + reason);
  }
  zip_error_fini(&error);
  return readSource(source.get());
}

}  // namespace norvane::sandbox
