// A throw-away TLS identity for the local service's HTTPS listeners.
//
// The key pair and a self-signed certificate are made at run time (OpenSSL)
// and written as PEM files into a fresh private temp folder, which the object
// removes again when it goes away. No key is ever kept in the source tree.
//
// The certificate names "127.0.0.1" (IP) and "localhost" (DNS) in its
// subjectAltName by default, and is its own issuer, so a client that is told
// to trust CertificateFile() accepts the service; any other client refuses it.
#pragma once

#include <string>
#include <vector>

namespace kqservice {

class SelfSignedCertificate {
public:
    // altNames: subjectAltName entries as OpenSSL writes them ("IP:127.0.0.1",
    // "DNS:localhost"). The first entry's value is also the common name.
    explicit SelfSignedCertificate(std::vector<std::string> altNames = {"IP:127.0.0.1", "DNS:localhost"});
    ~SelfSignedCertificate();

    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    // False when generating or writing failed; Error() says why.
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }

    const std::string& Folder() const { return m_folder; }
    const std::string& CertificateFile() const { return m_certFile; }
    const std::string& PrivateKeyFile() const { return m_keyFile; }
    // The certificate in PEM form.
    const std::string& CertificatePem() const { return m_certPem; }

private:
    bool Generate(const std::vector<std::string>& altNames);

    bool m_ok = false;
    std::string m_error;
    std::string m_folder;
    std::string m_certFile;
    std::string m_keyFile;
    std::string m_certPem;
};

}  // namespace kqservice
