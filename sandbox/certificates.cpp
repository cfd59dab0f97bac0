/*
 * Builds and keeps the sandbox's own X.509 material with OpenSSL: P-256 EC keys, a self-signed CA,
 * and the TLS server and client certificates that CA signs. Every certificate goes through
 * makeCertificate, which sets version, random serial, validity, names, key identifiers and any
 * extra extensions, then signs with SHA-256 using the issuer's key or, without an issuer, the
 * certificate's own key. CertificateAuthority::loadOrCreate reuses a CA stored as PEM files or
 * creates one and writes it, and issueServer and issueClient then sign new leaf credentials with
 * it. Each OpenSSL failure becomes a SandboxError carrying the first queued OpenSSL reason.
 */
#include "certificates.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "errors.hpp"
#include "files.hpp"

namespace norvane::sandbox {
namespace {

constexpr long kSecondsPerDay = 86400;
// About ten years for the CA, so it outlives every certificate it signs.
constexpr int kCaDays = 3650;
constexpr int kServerDays = 825;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports only the oldest queued OpenSSL error and clears the rest, so stale errors do not leak
// into the next failure's message.
[[noreturn]] void failOpenssl(const std::string& what) {
  char reason[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0)
    ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw SandboxError(what + ": " + reason);
}

// OpenSSL calls used here signal failure with zero or a negative value, so any result of at most 0
// throws.
void check(int result, const char* what) {
  if (result <= 0) failOpenssl(what);
}

PKeyPtr generateKey() {
  PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) failOpenssl("cannot generate an EC key");
  return key;
}

// The memory BIO's data is not NUL-terminated, so the length it returns bounds the copy.
std::string readBio(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Both entries are appended in order (location -1) and their lengths are taken from the
// NUL-terminated text (length -1), giving subject "O=Norvane Sandbox, CN=<commonName>".
void setName(X509_NAME* name, const std::string& commonName) {
  const auto* organisation = reinterpret_cast<const unsigned char*>("Norvane Sandbox");
  const auto* common = reinterpret_cast<const unsigned char*>(commonName.c_str());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0),
        "cannot set the organisation");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common, -1, -1, 0),
        "cannot set the common name");
}

void setSerialAndValidity(X509* cert, int days) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  check(serial ? BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) : 0,
        "cannot draw a serial number");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr ? 1 : 0,
        "cannot set the serial number");
  // Offsets are seconds from now: for 825 days notAfter is 71,280,000 and notBefore is min(-3600,
  // 71,193,600) = -3600; for -1 day notAfter is -86,400 and notBefore is -172,800, one day before
  // the end.
  const long notAfter = days * kSecondsPerDay;
  // An hour of slack for clocks; an already expired certificate still starts before it ends.
  const long notBefore = std::min(-3600L, notAfter - kSecondsPerDay);
  check(X509_gmtime_adj(X509_getm_notBefore(cert), notBefore) != nullptr ? 1 : 0,
        "cannot set notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), notAfter) != nullptr ? 1 : 0,
        "cannot set notAfter");
}

// The issuer and subject certificates are put in the context so values such as "hash" and
// "keyid:always" can read the right public keys.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) failOpenssl("cannot make the extension " + value);
  int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores its own copy, so the local extension is freed whether or not adding it
  // worked.
  X509_EXTENSION_free(extension);
  check(added, "cannot add an extension");
}

using Extensions = std::vector<std::pair<int, std::string>>;

/// Makes a certificate for `key`; a null issuer makes it self-signed.
X509Ptr makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                        EVP_PKEY* issuerKey, int days, const Extensions& extensions) {
  // Version value 2 means an X.509 v3 certificate, which extensions require.
  X509Ptr cert(X509_new());
  if (!cert) failOpenssl("cannot allocate a certificate");
  check(X509_set_version(cert.get(), 2), "cannot set the version");
  setSerialAndValidity(cert.get(), days);
  setName(X509_get_subject_name(cert.get()), commonName);
  // A self-signed certificate is its own signer, so its issuer name equals its subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "cannot set the issuer");
  // The public key is set before the extensions because the "hash" subject key identifier is
  // computed from it.
  check(X509_set_pubkey(cert.get(), key), "cannot set the public key");
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  for (const auto& [nid, value] : extensions) addExtension(cert.get(), signer, nid, value);
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()),
        "cannot sign the certificate");
  return cert;
}

bool isIpv4(const std::string& name) {
  in_addr address{};
  return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

std::string subjectAltNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ",";
    text += (isIpv4(name) ? "IP:" : "DNS:") + name;
  }
  return text;
}

// CA:TRUE is marked critical and the key may only sign certificates and CRLs.
Credential createCa(const std::string& commonName) {
  PKeyPtr key = generateKey();
  X509Ptr cert = makeCertificate(commonName, key.get(), nullptr, nullptr, kCaDays,
                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"}});
  return {std::move(cert), std::move(key)};
}

BioPtr memoryBio(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) failOpenssl("cannot allocate a buffer");
  return bio;
}

Credential loadCa(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
  BioPtr certBio = memoryBio(readFile(certFile));
  BioPtr keyBio = memoryBio(readFile(keyFile));
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!cert) failOpenssl("cannot read " + certFile.string());
  // Neither PEM read supplies a password callback, so only unencrypted keys load.
  PKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) failOpenssl("cannot read " + keyFile.string());
  return {std::move(cert), std::move(key)};
}

}  // namespace

std::string Credential::certificatePem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio ? PEM_write_bio_X509(bio.get(), certificate.get()) : 0, "cannot write a certificate");
  return readBio(bio.get());
}

std::string Credential::keyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio ? PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
            : 0,
        "cannot write a private key");
  return readBio(bio.get());
}

CertificateAuthority CertificateAuthority::loadOrCreate(const std::filesystem::path& dir,
                                                        const std::string& commonName) {
  const auto certFile = dir / "ca.crt";
  const auto keyFile = dir / "ca.key";
  // Both files must exist to reuse the CA; if either is missing, a new CA replaces both.
  if (std::filesystem::exists(certFile) && std::filesystem::exists(keyFile)) {
    return CertificateAuthority(loadCa(certFile, keyFile));
  }
  Credential ca = createCa(commonName);
  // The private key is written with owner-only permissions, the certificate world-readable.
  writeFile(keyFile, ca.keyPem(), 0600);
  writeFile(certFile, ca.certificatePem(), 0644);
  return CertificateAuthority(std::move(ca));
}

Credential CertificateAuthority::issueServer(
    const std::string& commonName, const std::vector<std::string>& alternativeNames) const {
  PKeyPtr key = generateKey();
  Extensions extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature,keyAgreement"},
                           {NID_ext_key_usage, "serverAuth"}};
  // An empty list adds no subjectAltName extension at all rather than an empty one.
  if (!alternativeNames.empty()) {
    extensions.emplace_back(NID_subject_alt_name, subjectAltNames(alternativeNames));
  }
  X509Ptr cert = makeCertificate(commonName, key.get(), ca_.certificate.get(), ca_.key.get(),
                                 kServerDays, extensions);
  return {std::move(cert), std::move(key)};
}

// The days pass straight to the validity offsets, so zero or negative values yield a certificate
// that is already expired.
Credential CertificateAuthority::issueClient(const std::string& commonName, int days) const {
  PKeyPtr key = generateKey();
  X509Ptr cert = makeCertificate(commonName, key.get(), ca_.certificate.get(), ca_.key.get(), days,
                                 {{NID_basic_constraints, "critical,CA:FALSE"},
                                  {NID_key_usage, "critical,digitalSignature,keyAgreement"},
                                  {NID_ext_key_usage, "clientAuth"}});
  return {std::move(cert), std::move(key)};
}

}  // namespace norvane::sandbox
