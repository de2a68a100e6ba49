// The Web Interface's TLS: a local certificate authority made once per PC, a
// server certificate issued from it for this PC's names and addresses and
// renewed when they change or it nears its end, the TLS server context, and
// what this PC is called on the local network.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace remote_tls {

inline constexpr const char* CA_CERT_FILE = "ostrela-ca.crt";
inline constexpr const char* CA_KEY_FILE = "ostrela-ca.key";
inline constexpr const char* SERVER_CERT_FILE = "server.crt";
inline constexpr const char* SERVER_KEY_FILE = "server.key";

inline constexpr int CA_VALID_DAYS = 3650;
inline constexpr int SERVER_VALID_DAYS = 800;
inline constexpr int SERVER_RENEW_DAYS = 30;
// Longest common name, in bytes of UTF-8.
inline constexpr std::size_t COMMON_NAME_BYTES = 64;

struct TlsFiles {
    std::string ca_cert_path;
    std::string server_cert_path;
    std::string server_key_path;
    std::string ca_fingerprint;  // 64 lower-case hex digits
    bool operator==(const TlsFiles&) const = default;
};

// Certificate data that cannot be used: a CA file that does not parse, a CA
// key that does not belong to the CA certificate, no host name, an address
// that is no IP address.
class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes or loads the CA in `folder` (which must exist) and makes a new server
// certificate and key when the present ones do not serve `host_names` and
// `addresses` (default: local_hostnames() and local_ipv4_addresses()), near
// their end, or do not fit together. Files are written whole under a
// temporary name and renamed; keys are 0600 from their creation. File errors
// throw std::system_error, unusable data CertificateError. `now` is for tests.
TlsFiles ensure_certificates(const std::filesystem::path& folder,
                             const std::optional<std::vector<std::string>>& host_names = std::nullopt,
                             const std::optional<std::vector<std::string>>& addresses = std::nullopt,
                             std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// "Ostrela Local CA ", the host name, a blank and six fresh random hex
// digits; a long host name is cut so that the whole stays within
// COMMON_NAME_BYTES and the random digits, which set one CA apart from the
// next, are kept.
std::string ca_common_name(const std::string& host_name);
// SHA-256 of a certificate's DER bytes, as 64 lower-case hex digits.
std::string ca_fingerprint(std::string_view certificate_der);
// The CA certificate of `files` in DER form, read afresh.
std::string ca_certificate_der(const TlsFiles& files);

// What a certificate's subjectAltName holds: its DNS names as written and
// its IP addresses in inet_ntop's text form.
struct SubjectNames {
    std::set<std::string> dns;
    std::set<std::string> ips;
};
// Those of the server certificate of `files`, read afresh (none of either
// for a certificate without the extension); a file that cannot be read
// throws std::system_error, one that does not parse CertificateError.
SubjectNames server_names(const TlsFiles& files);

// The TLS 1.2 suites the server offers (OpenSSL names): ECDHE with AES-GCM
// or ChaCha20-Poly1305.
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.2 (the suites of TLS12_CIPHERS) or TLS 1.3 with the server
// certificate, the CA after it and the server key; writes the chain file (the server certificate's path and
// ".chain") on the way. Throws std::system_error or boost::system::system_error.
boost::asio::ssl::context server_ssl_context(const TlsFiles& files);

// This PC's names, lower case, sorted: the host name, "localhost" and, for a
// bare host name, its ".local" form.
std::vector<std::string> local_hostnames();
// The same for a given host name.
std::vector<std::string> hostnames_of(const std::string& host_name);
// The IPv4 address of the default route; none without one.
std::optional<std::string> primary_ipv4_address();
// "127.0.0.1", the host name's IPv4 addresses and the primary one, sorted as text.
std::vector<std::string> local_ipv4_addresses();

} // namespace remote_tls
