/*
 * Builds a self-signed ECDSA P-256 certificate authority in a new temporary folder and issues
 * server certificates signed by it, writing each one as PEM files there. Two process-wide
 * authorities exist, the shared one and a stranger, each with its own key and folder. server_cert
 * caches by the exact list of names under a mutex, so a repeated list returns the same file paths.
 * Serials start at 2 because the authority itself takes 1. Destruction frees the key and
 * certificate and removes the folder.
 */
#include "fakes/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace dk::fakes {
namespace {

[[noreturn]] void crypto_failure(const std::string& what) {
  char detail[256] = {};
  // The message carries the oldest error queued for this thread by OpenSSL.
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("test CA: " + what + ": " + detail);
}

EVP_PKEY* make_key() {
  // The caller owns the returned key and must free it with EVP_PKEY_free.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) crypto_failure("key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer and subject are set in the context because the "hash" and "keyid:always" extension
  // values read key identifiers from them.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) crypto_failure("extension " + value);
  // X509_add_ext stores its own copy, so the local extension is freed either way.
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for `key`, issued by `issuer` (its own issuer when null).
X509* make_cert(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer) {
  X509* cert = X509_new();
  if (cert == nullptr) crypto_failure("X509_new");
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity runs from one hour back to three days ahead, so a checker whose clock is slightly
  // behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("dravenkol tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // With no issuer, the certificate names itself as issuer, which makes it self-issued.
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) == 0) crypto_failure("signing");
}

void write_pem(const std::string& path, X509* cert, X509* chain, EVP_PKEY* key) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  if (file == nullptr) crypto_failure("cannot write " + path);
  bool ok = true;
  // Parts are written in this order and null ones are skipped, so a leaf file holds the leaf and
  // then the CA; the key is written without encryption.
  if (cert != nullptr) ok = ok && PEM_write_bio_X509(file, cert) == 1;
  if (chain != nullptr) ok = ok && PEM_write_bio_X509(file, chain) == 1;
  if (key != nullptr) ok = ok && PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(file);
  if (!ok) crypto_failure("cannot write " + path);
}

bool is_ip_address(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

struct TestCa::Impl {
  std::filesystem::path folder;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::mutex mu;
  // The key is the whole name vector, so {"a","b"} and {"b","a"} get separate certificates.
  std::map<std::vector<std::string>, CertFiles> issued;
  long next_serial = 2;
};

TestCa& TestCa::instance() {
  // This function-local static is built on the first call and destroyed at process exit.
  static TestCa ca("dravenkol test CA");
  return ca;
}

TestCa& TestCa::stranger() {
  static TestCa ca("stranger test CA");
  return ca;
}

TestCa::TestCa(const char* common_name) : impl_(new Impl()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dk-test-ca-XXXXXX").string();
  // mkdtemp rewrites the trailing X's in place through the string's writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test CA: cannot create a temporary folder");
  impl_->folder = pattern;
  impl_->key = make_key();
  impl_->cert = make_cert(impl_->key, common_name, 1, nullptr);
  // Extensions must be added before signing, since the signature covers them; the subject key
  // identifier is what the leaves' authority key identifier refers to.
  add_extension(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  sign(impl_->cert, impl_->key);
  ca_file_ = (impl_->folder / "ca.pem").string();
  write_pem(ca_file_, impl_->cert, nullptr, nullptr);
}

TestCa::~TestCa() {
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
  std::error_code ignored;
  std::filesystem::remove_all(impl_->folder, ignored);
  delete impl_;
}

CertFiles TestCa::server_cert(const std::vector<std::string>& names) {
  std::lock_guard lock(impl_->mu);
  // The lookup and the whole issuance happen under one lock, so concurrent requests for the same
  // names produce a single certificate.
  if (const auto found = impl_->issued.find(names); found != impl_->issued.end()) return found->second;

  const long serial = impl_->next_serial++;
  EVP_PKEY* key = make_key();
  X509* cert = make_cert(key, names.empty() ? std::string("no name") : names.front(), serial, impl_->cert);
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ',';
    alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, impl_->cert, NID_key_usage, "critical,digitalSignature");
  add_extension(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, impl_->cert, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty()) add_extension(cert, impl_->cert, NID_subject_alt_name, alt_names);
  sign(cert, impl_->key);

  // File names come from the serial: serial 2 gives server-2.pem and server-2.key.
  CertFiles files{(impl_->folder / ("server-" + std::to_string(serial) + ".pem")).string(),
                  (impl_->folder / ("server-" + std::to_string(serial) + ".key")).string()};
  write_pem(files.cert_file, cert, impl_->cert, nullptr);
  write_pem(files.key_file, nullptr, nullptr, key);
  // Only the file paths are kept; the leaf's key and certificate are freed once written.
  X509_free(cert);
  EVP_PKEY_free(key);
  impl_->issued.emplace(names, files);
  return files;
}

}  // namespace dk::fakes
