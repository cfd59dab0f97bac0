#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "certificates.hpp"

namespace norvane::sandbox {

/// Which certificate the key service presents.
enum class KeyCertificate {
  kPinned,     // from the key service's CA, naming no host: what clients pin
  kOtherCa,    // from another CA, naming every dial-up host: must be refused
  kOtherHost,  // from the key service's CA, naming elsewhere.example: must be accepted
};

std::optional<KeyCertificate> keyCertificateNamed(std::string_view name);
const char* nameOf(KeyCertificate certificate);

/// The key service's certificates, one of which is presented at a time. The CAs are kept in a
/// directory: DIR/ca.crt is the CA clients pin, DIR/other-ca/ca.crt the other one.
class KeyServiceCertificates {
 public:
  /// `names` are what the other CA's certificate names besides the dial-up hosts (the listening
  /// address, say).
  KeyServiceCertificates(const std::filesystem::path& dir, const std::string& dialupDomain,
                         const std::vector<std::string>& names, KeyCertificate initial);
  KeyServiceCertificates(const KeyServiceCertificates&) = delete;
  KeyServiceCertificates& operator=(const KeyServiceCertificates&) = delete;

  /// The certificate a server starts with; attach() decides per handshake afterwards.
  const Credential& pinned() const { return pinned_; }
  /// Makes every later handshake on the context present the selected certificate, without
  /// session resumption, so that a switch takes effect on the next connection.
  void attach(SSL_CTX* context);

  void select(KeyCertificate certificate) { selected_ = certificate; }
  KeyCertificate selected() const { return selected_; }
  /// Back to the certificate of the start.
  void reset() { selected_ = initial_; }

 private:
  static int presentSelected(SSL* ssl, void* self);

  CertificateAuthority authority_;
  CertificateAuthority otherAuthority_;
  Credential pinned_;
  Credential otherCa_;
  Credential otherHost_;
  const KeyCertificate initial_;
  std::atomic<KeyCertificate> selected_;
};

}  // namespace norvane::sandbox
