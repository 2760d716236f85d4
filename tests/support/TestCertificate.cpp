/*
 * Creates a self-signed TLS test certificate with OpenSSL and writes it and its key as PEM files.
 * The Key and Certificate aliases free their objects on every return path. addExtension attaches
 * one X509v3 extension at a time, and writePem wraps a writer callback in fopen and fclose.
 * makeSelfSignedCertificate chains its OpenSSL steps with &&, so the first failing step skips the
 * rest and yields nullopt.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace zirv::test {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both the certificate itself, which is what a self-signed
    // certificate's extensions are resolved against.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // The local extension is freed whether or not adding it succeeded.
    X509_EXTENSION_free(extension);
    return added;
}

template <class Write>
bool writePem(const std::filesystem::path& path, Write write)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = write(file);
    // fclose runs even when the write failed, and a failed close also counts as failure.
    return std::fclose(file) == 0 && written;
}

} // namespace

std::optional<TestCertificate> makeSelfSignedCertificate(const std::filesystem::path& folder)
{
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Certificate certificate(X509_new());
    if (!key || !certificate)
        return std::nullopt;
    X509* x = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return std::nullopt;
    // Clearing the top bit of the first big-endian byte keeps the 128-bit value below 2^127, so
    // its DER encoding is not negative.
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(x);
    // notBefore is one hour in the past to tolerate small clock differences, and 86400 seconds
    // gives one day of validity. The public key is set before the extensions because the "hash"
    // subject key identifier is computed from it.
    const bool ok = serialSet && X509_set_version(x, X509_VERSION_3) == 1
                    && X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400)
                    && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0)
                           == 1
                    && X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, key.get()) == 1
                    && addExtension(x, NID_basic_constraints, "critical,CA:TRUE")
                    && addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign")
                    && addExtension(x, NID_subject_key_identifier, "hash")
                    && addExtension(x, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost")
                    && X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!ok)
        return std::nullopt;

    // The file names are fixed, so a second call with the same folder overwrites the first pair.
    TestCertificate files{folder / "certificate.pem", folder / "key.pem"};
    if (!writePem(files.certificate, [&](FILE* f) { return PEM_write_X509(f, x) == 1; })
        || !writePem(files.key, [&](FILE* f) {
               // A null cipher writes the private key unencrypted.
               return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
           }))
        return std::nullopt;
    return files;
}

} // namespace zirv::test
