#pragma once
// A certificate authority made up for the tests of one process: generated at first use (EC P-256, OpenSSL 3) into
// a fresh temporary folder that is removed at exit. Clients trust it through ca_file(); fakes serve leaves it signs.
#include <string>
#include <vector>

namespace dk::fakes {

struct CertFiles {
  std::string cert_file;  // PEM: the leaf, then the CA
  std::string key_file;   // PEM: the leaf's private key
};

class TestCa {
 public:
  // The process's test CA.
  static TestCa& instance();
  // Another CA of the same kind, unknown to clients that trust only instance() (a peer nobody should trust).
  static TestCa& stranger();

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  ~TestCa();

  // The CA certificate, PEM.
  const std::string& ca_file() const noexcept { return ca_file_; }
  // A server certificate for these names (IP addresses go into the IP entries, the rest into the DNS entries),
  // issued once per distinct list. The default covers the loopback peers: 127.0.0.1 and localhost.
  CertFiles server_cert(const std::vector<std::string>& names = {"127.0.0.1", "localhost"});

 private:
  explicit TestCa(const char* common_name);
  struct Impl;
  Impl* impl_;
  std::string ca_file_;
};

}  // namespace dk::fakes
