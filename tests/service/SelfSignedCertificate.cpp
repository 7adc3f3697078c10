#include "SelfSignedCertificate.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kqservice {
namespace {

// The service's first use of OpenSSL (its certificates, Poco's TLS and
// ciphers) comes before any link of its game machines: as the program that
// holds the service starts, OpenSSL is told first to keep its global state
// when the process exits, as the link's own set-up would have told it had it
// come first (every server of the service makes its certificate here). Its
// clean-up would run among the exit's work while GStreamer's pool threads,
// given back by the machines' ended links and never joined, may still be
// ending, and free the per-thread state such a thread frees again as it
// ends. The system frees that memory with the process.
struct KeepOpenSslAtExit {
    KeepOpenSslAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
};
const KeepOpenSslAtExit g_keepOpenSslAtExit;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

std::string OpenSslError(const char* what) {
    std::string text = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// Writes the text to a new file readable by the owner only.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate(std::vector<std::string> altNames) {
    m_ok = Generate(altNames);
}

SelfSignedCertificate::~SelfSignedCertificate() {
    if (!m_keyFile.empty()) ::unlink(m_keyFile.c_str());
    if (!m_certFile.empty()) ::unlink(m_certFile.c_str());
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
}

bool SelfSignedCertificate::Generate(const std::vector<std::string>& altNames) {
    if (altNames.empty()) {
        m_error = "no subject name";
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    if (!key) {
        m_error = OpenSslError("EC key generation failed");
        return false;
    }
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!cert) {
        m_error = OpenSslError("X509_new failed");
        return false;
    }
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        m_error = OpenSslError("RAND_bytes failed");
        return false;
    }
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool serialOk = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    if (!serialOk) {
        m_error = OpenSslError("serial number");
        return false;
    }

    const std::string& first = altNames.front();
    std::string commonName = first.substr(first.find(':') == std::string::npos ? 0 : first.find(':') + 1);
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_set_version(cert.get(), 2) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) ||
        X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("kq local service"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1) {
        m_error = OpenSslError("filling the certificate failed");
        return false;
    }

    std::string san;
    for (const std::string& alt : altNames) {
        if (!san.empty()) san += ",";
        san += alt;
    }
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, san},
    };
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& ext : extensions) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, ext.first, ext.second.c_str());
        if (!e) {
            m_error = OpenSslError(("extension " + ext.second).c_str());
            return false;
        }
        int added = X509_add_ext(cert.get(), e, -1);
        X509_EXTENSION_free(e);
        if (added != 1) {
            m_error = OpenSslError("X509_add_ext failed");
            return false;
        }
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        m_error = OpenSslError("signing failed");
        return false;
    }

    std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        m_error = OpenSslError("PEM encoding failed");
        return false;
    }
    m_certPem = BioText(certBio.get());
    std::string keyPem = BioText(keyBio.get());

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kq_service_tls_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        m_error = std::string("mkdtemp failed: ") + std::strerror(errno);
        return false;
    }
    m_folder = buf.data();
    std::string keyFile = m_folder + "/server.key";
    std::string certFile = m_folder + "/server.crt";
    // Both live in the private folder, so the destructor may remove them
    // whether or not writing got that far.
    m_keyFile = keyFile;
    m_certFile = certFile;
    return WritePrivateFile(keyFile, keyPem, m_error) && WritePrivateFile(certFile, m_certPem, m_error);
}

}  // namespace kqservice
