#pragma once
// A minisign key pair made at test time, and a signer that writes minisign's public-key and signature files.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <string_view>

#include "platform/minisign.hpp"

namespace dk::platform {

// A minisign key pair made for the test, and the signer that writes minisign's files.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    RAND_bytes(id_, sizeof id_);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string raw_public() const {
    std::string pk(32, '\0');
    std::size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(pk.data()), &len);
    return pk;
  }
  std::string id() const { return std::string(reinterpret_cast<const char*>(id_), sizeof id_); }

  // Base64 of the public-key file, as the configuration holds it.
  std::string public_key_config() const {
    const std::string file = "untrusted comment: minisign public key\n" + base64_encode("Ed" + id() + raw_public()) + "\n";
    return base64_encode(file);
  }

  std::string sign_raw(std::string_view data) const {
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  // Base64 of the signature file, as the manifest holds it.
  std::string signature_config(std::string_view data, bool prehash = true,
                               std::string trusted = "timestamp:1797468513\tfile:dravenkol.tar.gz") const {
    std::string signed_data(data);
    if (prehash) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      signed_data.assign(reinterpret_cast<const char*>(digest), n);
    }
    const std::string sig = sign_raw(signed_data);
    const std::string global = sign_raw(sig + trusted);
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             base64_encode((prehash ? "ED" : "Ed") + id() + sig) + "\ntrusted comment: " + trusted +
                             "\n" + base64_encode(global) + "\n";
    return base64_encode(file);
  }

 private:
  EVP_PKEY* key_ = nullptr;
  unsigned char id_[8];
};

}  // namespace dk::platform
