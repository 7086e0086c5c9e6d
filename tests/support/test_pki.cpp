/*
 * Makes short-lived X.509 certificates in memory with OpenSSL and returns them as PEM text. Every
 * certificate takes the same path: make_key, new_cert for the unsigned body, add_ext for the
 * extensions, sign, then pem_of and key_pem. Signing comes after all other changes because the
 * signature covers names, dates and extensions. TestCa keeps its key and certificate as OpenSSL
 * objects in Impl for signing, and a PEM copy in ca_ for callers.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tarnwick::testing {
namespace {

// These deleters let unique_ptr release OpenSSL objects, also when fail throws half way through
// making a certificate.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("pki: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // BIO_get_mem_data only lends a pointer into the BIO's own buffer, so the bytes are copied into
  // out before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

// value uses OpenSSL's extension configuration syntax. The context names issuer and subject
// because some values are computed from them: "hash" from the subject's public key, "keyid:always"
// from the issuer's key identifier.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, at the end of the list for -1, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Issued certificates are valid from an hour ago (clock skew) for a day.
CertPtr new_cert(EVP_PKEY* key, const std::string& cn, const std::vector<std::string>& orgs) {
  CertPtr cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the number positive in DER without an extra zero byte: 0xff becomes
  // 0x7f, and the serial fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Each organization becomes an O entry of its own, appended in the order given.
  for (const auto& org : orgs) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  // X509_sign returns the signature's length, so 0 is the failure value.
  if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) fail("X509_sign");
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = make_key();
  impl_->cert = new_cert(impl_->key.get(), "tarnwick-test-ca", {});
  X509* c = impl_->cert.get();
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  // make_server_cert relies on this identifier, as its authority key identifier is taken from it.
  add_ext(c, c, NID_subject_key_identifier, "hash");
  sign(c, c, impl_->key.get());
  ca_.cert_pem = pem_of(c);
  ca_.key_pem = key_pem(impl_->key.get());
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

CertKeyPem TestCa::make_server_cert(const std::vector<std::string>& extra_dns_names) const {
  KeyPtr key = make_key();
  CertPtr cert = new_cert(key.get(), "kube-apiserver", {});
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : extra_dns_names) san += ",DNS:" + name;
  add_ext(cert.get(), impl_->cert.get(), NID_subject_alt_name, san);
  add_ext(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), impl_->cert.get(), NID_key_usage,
          "critical,digitalSignature,keyEncipherment");
  add_ext(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  sign(cert.get(), impl_->cert.get(), impl_->key.get());
  return {pem_of(cert.get()), key_pem(key.get())};
}

CertKeyPem TestCa::make_client_cert(const std::string& common_name,
                                    const std::vector<std::string>& organizations) const {
  KeyPtr key = make_key();
  CertPtr cert = new_cert(key.get(), common_name, organizations);
  add_ext(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), impl_->cert.get(), NID_ext_key_usage, "clientAuth");
  sign(cert.get(), impl_->cert.get(), impl_->key.get());
  return {pem_of(cert.get()), key_pem(key.get())};
}

CertKeyPem make_self_signed_cert(const std::string& common_name) {
  KeyPtr key = make_key();
  CertPtr cert = new_cert(key.get(), common_name, {});
  // The certificate is its own issuer, and it lists both usages so that either a client or a
  // server can present it.
  add_ext(cert.get(), cert.get(), NID_ext_key_usage, "clientAuth,serverAuth");
  sign(cert.get(), cert.get(), key.get());
  return {pem_of(cert.get()), key_pem(key.get())};
}

}  // namespace tarnwick::testing
