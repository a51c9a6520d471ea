#pragma once
// A certificate authority of its own for a TLS test server: a CA and a server certificate for
// 127.0.0.1 (subjectAltName IP:127.0.0.1) signed by it, made with the `openssl` command in a
// folder the caller owns. A client that trusts `ca_certificate` accepts the server; one that
// trusts another CA, or only the system's, refuses it.
//
//   TempDir dir;
//   TestCa ca = make_test_ca(dir.path());
//   HttpServer server(ca.server);           // https://127.0.0.1:<port>
//   ... CURLOPT_CAINFO = ca.ca_certificate

#include <filesystem>

#include "http_server.hpp"

namespace tarvo::test {

struct TestCa {
  std::filesystem::path ca_certificate;
  TlsIdentity server;
};

// Makes the files in `folder` (which must exist); throws when the openssl command fails.
TestCa make_test_ca(const std::filesystem::path& folder);

}  // namespace tarvo::test
