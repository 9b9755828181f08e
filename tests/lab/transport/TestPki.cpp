/*
 * Builds a small PKI with OpenSSL. The constructor makes a private temporary directory and two
 * self-signed P-256 authorities, and writes only the trusted one's certificate to ca.pem. Issue
 * then creates a fresh key and a leaf certificate signed by either authority, and writes
 * certificate and key as separate PEM files into that directory. Certificates are assembled by
 * MakeCertificate, given extensions by AddExtension and signed last by Sign, since the signature
 * covers the extensions. Key and Cert own the OpenSSL objects. The destructor frees both
 * authorities and removes the directory with its files.
 */
#include "lab/transport/TestPki.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace hvtest {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Require(bool ok, char const* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "key generation failed");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, std::string const& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are set on the context so that "hash" and "keyid:always" values can be
    // derived from their keys.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "bad extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A version-3 certificate for `key`, named `commonName`, signed by `issuerKey` (itself when
// the issuer is null).
Cert MakeCertificate(EVP_PKEY* key, std::string const& commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                     long notBeforeDays, long notAfterDays) {
    Cert cert(X509_new());
    // The version field 2 denotes X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity is relative to now: the defaults -1 and 30 give a window that opened a day ago and
    // closes in 30 days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(commonName.c_str()), -1,
                               -1, 0);
    // With no issuer, the certificate names itself as issuer and its key identifiers refer to
    // itself, which makes it self-signed.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
    Require(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed");
}

void WritePem(std::string const& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "cannot write a PEM file");
    // The certificate is written before the key, and a null pointer skips its part, so the same
    // helper writes a certificate-only or a key-only file.
    bool const ok = (cert == nullptr || PEM_write_X509(file, cert) == 1) &&
                    (key == nullptr || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    std::fclose(file);
    Require(ok, "PEM output failed");
}

}  // namespace

struct TestPki::Authority {
    Key key;
    Cert cert;
    long serial = 1;

    explicit Authority(std::string const& name) : key(NewKey()) {
        // serial++ gives the authority serial 1; Issue pre-increments, so its leaves get 3, 4 and
        // so on.
        cert = MakeCertificate(key.get(), name, nullptr, key.get(), serial++, -1, 365);
        // CA extensions go in after MakeCertificate and before Sign, because the signature must
        // cover them.
        AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        Sign(cert.get(), key.get());
    }
};

TestPki::TestPki() {
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created path.
    char pattern[] = "/tmp/hv-pki.XXXXXX";
    Require(mkdtemp(pattern) != nullptr, "mkdtemp failed");
    dir_ = pattern;
    trusted_ = new Authority("Test Authority");
    stranger_ = new Authority("Stranger Authority");
    caFile_ = dir_ + "/ca.pem";
    // Only the trusted authority is written out; the stranger's certificate stays in memory, so
    // its leaves cannot chain to caFile.
    WritePem(caFile_, trusted_->cert.get(), nullptr);
}

TestPki::~TestPki() {
    delete trusted_;
    delete stranger_;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

ServerCertificate TestPki::Issue(std::string const& name, CertificateSpec const& spec) {
    Authority& authority = spec.byStranger ? *stranger_ : *trusted_;
    Key key = NewKey();
    Cert cert = MakeCertificate(key.get(), spec.commonName, authority.cert.get(), authority.key.get(),
                                ++authority.serial, spec.notBeforeDays, spec.notAfterDays);
    std::string names;
    for (auto const& dns : spec.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (auto const& ip : spec.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    if (!names.empty()) {
        AddExtension(cert.get(), authority.cert.get(), NID_subject_alt_name, names);
    }
    AddExtension(cert.get(), authority.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), authority.cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), authority.cert.get(), NID_ext_key_usage, "serverAuth");
    Sign(cert.get(), authority.key.get());
    // Files are named after `name`, so issuing a second certificate under the same name overwrites
    // the first.
    ServerCertificate files{dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
    WritePem(files.certFile, cert.get(), nullptr);
    WritePem(files.keyFile, nullptr, key.get());
    return files;
}

}  // namespace hvtest
