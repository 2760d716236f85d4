#pragma once
// A throw-away self-signed certificate for TLS tests: an EC P-256 key and a
// certificate valid for 127.0.0.1, ::1 and localhost (subjectAltName) for one
// day, written as PEM files into a folder the test owns. The certificate is
// its own CA, so trusting its file trusts the server that presents it.

#include <filesystem>
#include <optional>

namespace zirv::test {

struct TestCertificate {
    std::filesystem::path certificate; // PEM
    std::filesystem::path key;         // PEM, unencrypted
};

// None if OpenSSL refused a step.
std::optional<TestCertificate> makeSelfSignedCertificate(const std::filesystem::path& folder);

} // namespace zirv::test
