/*
 * Holds the key service's three server certificates and chooses which one each TLS handshake
 * presents. Two certificate authorities are loaded or created under a directory, and each
 * certificate is issued from one of them. attach() installs a certificate callback on an SSL
 * context, and the callback reads the atomic selection, so select() and reset() from any thread
 * affect the next handshake. A small name table converts between the enum and its option spelling.
 */
#include "key_certificates.hpp"

#include <array>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

struct CertificateName {
  KeyCertificate certificate;
  const char* name;
};

// One table serves both directions of name lookup, so a new certificate kind needs only one entry
// here.
constexpr std::array<CertificateName, 3> kNames = {{{KeyCertificate::kPinned, "pinned"},
                                                    {KeyCertificate::kOtherCa, "other-ca"},
                                                    {KeyCertificate::kOtherHost, "other-host"}}};

// Returns the directory so it can be called inside the member initializer list ahead of loading a
// CA from it.
std::filesystem::path makeDirectory(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw SandboxError("cannot create " + dir.string() + ": " + error.message());
  return dir;
}

// Every dial-up host is a single label below the domain.
std::vector<std::string> dialupNames(const std::string& dialupDomain,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> all = {"*." + dialupDomain};
  all.insert(all.end(), names.begin(), names.end());
  return all;
}

}  // namespace

std::optional<KeyCertificate> keyCertificateNamed(std::string_view name) {
  for (const CertificateName& entry : kNames) {
    if (name == entry.name) return entry.certificate;
  }
  return std::nullopt;
}

const char* nameOf(KeyCertificate certificate) {
  for (const CertificateName& entry : kNames) {
    if (certificate == entry.certificate) return entry.name;
  }
  // Reached only for a value outside the table.
  return "?";
}

KeyServiceCertificates::KeyServiceCertificates(const std::filesystem::path& dir,
                                               const std::string& dialupDomain,
                                               const std::vector<std::string>& names,
                                               KeyCertificate initial)
    : authority_(
          CertificateAuthority::loadOrCreate(makeDirectory(dir), "Norvane Sandbox Key Service CA")),
      otherAuthority_(CertificateAuthority::loadOrCreate(makeDirectory(dir / "other-ca"),
                                                         "Norvane Sandbox Other CA")),
      // No alternative names and a common name no host has: only the chain can be checked.
      pinned_(authority_.issueServer("Norvane key service", {})),
      otherCa_(otherAuthority_.issueServer("*." + dialupDomain, dialupNames(dialupDomain, names))),
      otherHost_(authority_.issueServer("elsewhere.example", {"elsewhere.example"})),
      initial_(initial),
      selected_(initial) {}

void KeyServiceCertificates::attach(SSL_CTX* context) {
  SSL_CTX_set_cert_cb(context, presentSelected, this);
  // With the session cache off and no session tickets (none for TLS 1.2 by option, zero for TLS
  // 1.3), no client can resume a session that skips the certificate, so every connection runs the
  // callback.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(context, 0);
}

int KeyServiceCertificates::presentSelected(SSL* ssl, void* self) {
  // `self` is the pointer given in attach(), so the object must outlive every context it was
  // attached to.
  const auto& certificates = *static_cast<const KeyServiceCertificates*>(self);
  const Credential* chosen = &certificates.pinned_;
  // The atomic is read once per handshake, so a concurrent select() never mixes two credentials
  // within one handshake.
  switch (certificates.selected_.load()) {
    case KeyCertificate::kOtherCa:
      chosen = &certificates.otherCa_;
      break;
    case KeyCertificate::kOtherHost:
      chosen = &certificates.otherHost_;
      break;
    case KeyCertificate::kPinned:
      break;
  }
  // Returning 0 makes OpenSSL abort the handshake when the certificate or key cannot be installed.
  return SSL_use_certificate(ssl, chosen->certificate.get()) == 1 &&
                 SSL_use_PrivateKey(ssl, chosen->key.get()) == 1
             ? 1
             : 0;
}

}  // namespace norvane::sandbox
