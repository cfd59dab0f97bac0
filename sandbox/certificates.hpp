#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norvane::sandbox {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

/// A certificate with its private key.
struct Credential {
  X509Ptr certificate;
  PKeyPtr key;

  std::string certificatePem() const;
  std::string keyPem() const;
};

/// A CA of the sandbox's own: the API's signs its HTTPS certificate and the clients' bundles,
/// the key service has one of its own.
class CertificateAuthority {
 public:
  /// Loads DIR/ca.crt and DIR/ca.key, or makes a new CA and writes both when either is missing.
  static CertificateAuthority loadOrCreate(const std::filesystem::path& dir,
                                           const std::string& commonName = "Norvane Sandbox CA");

  /// A TLS server certificate; each alternative name is a DNS name or an IPv4 address. Without
  /// alternative names it names nothing but its common name.
  Credential issueServer(const std::string& commonName,
                         const std::vector<std::string>& alternativeNames) const;
  /// A TLS client certificate valid for the given number of days (negative: already expired).
  Credential issueClient(const std::string& commonName, int days) const;

  std::string certificatePem() const { return ca_.certificatePem(); }

 private:
  explicit CertificateAuthority(Credential ca) : ca_(std::move(ca)) {}

  Credential ca_;
};

}  // namespace norvane::sandbox
