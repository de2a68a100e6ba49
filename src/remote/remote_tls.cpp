/*
 * Keeps a local certificate authority and a server certificate signed by it as PEM files in one
 * folder, and builds the TLS context of the server from them. `ensure_certificates` has to run
 * first: it loads or makes the CA pair, then has the server pair made again when
 * `server_needs_renewal` finds it missing, close to expiry or not matching the wanted names,
 * addresses or CA. The paths it returns in TlsFiles are what `server_ssl_context`, `server_names`
 * and `ca_certificate_der` read from. Certificates are completed and signed in memory before
 * anything is written. The host name and address functions at the end supply the defaults for a
 * caller that names none.
 */
#include "remote/remote_tls.h"

#include "base/atomic_file.h"
#include "base/file_access.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/user_text.h"
#include "remote/remote_secrets.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

namespace remote_tls {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// The free function is a template argument, so the deleter holds no state and a handle is as small
// as a raw pointer. unique_ptr does not call it for null.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;

[[noreturn]] void fail(const std::string& what) { throw CertificateError(what); }

// Only 1 counts as success, so the negative answers some OpenSSL calls give throw as well as 0.
// `X509_sign` returns a length and is therefore tested apart.
void check(int ok, const char* what)
{
    if (ok != 1)
        fail(std::string("cannot make the certificate: ") + what);
}

// Never asks for a pass phrase (the default callback would ask on a terminal).
int no_password(char*, int, int, void*) { return 0; }

KeyPtr new_key()
{
    // The two nulls choose the default library context and no property query; for "EC" the next
    // argument is the curve.
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        fail("cannot make a P-256 key");
    return key;
}

std::string pem_of_key(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so who can read it depends on the file mode
    // `write_key` sets.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer and has no terminating zero, hence the copy by
    // length before the BIO is freed on return.
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of_cert(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert), "certificate PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string der_of_cert(X509* cert)
{
    unsigned char* der = nullptr;
    // With `der` null, OpenSSL allocates the buffer itself, and it must go back through
    // OPENSSL_free.
    const int n = i2d_X509(cert, &der);
    if (n < 0)
        fail("cannot encode the certificate");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

// Mode 0600 lets only the file's owner read or write the key; the certificate is public and is
// written with the default mode.
void write_key(const fs::path& path, EVP_PKEY* key) { atomic_file::write(path, pem_of_key(key), {.mode = 0600}); }
void write_cert(const fs::path& path, X509* cert) { atomic_file::write(path, pem_of_cert(cert)); }

// None when the text is no PEM certificate.
X509Ptr parse_cert(const std::string& pem)
{
    // The BIO reads `pem` in place without copying it, so the text must outlive the BIO. Of
    // several certificates in the text, the first is returned.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
}

KeyPtr parse_key(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr));
}

// A certificate or key is a few kilobytes.
constexpr std::uint64_t MAX_PEM_BYTES = 1u << 20;

std::string read_pem(const fs::path& path) { return file_access::read_file(path, MAX_PEM_BYTES); }

// The text of a PEM file found by one open; none when no regular file is
// there (a FIFO or device counts as none, and is replaced when one is made).
std::optional<std::string> pem_if_there(const fs::path& path)
{
    return file_access::read_if_regular(path, MAX_PEM_BYTES);
}

// The strict counterpart of `parse_cert`: it throws where that one answers none. It is used for
// the CA, whose damage must stop the caller, while an unreadable server certificate is simply made
// again.
X509Ptr cert_of(const std::string& pem, const fs::path& path)
{
    X509Ptr cert = parse_cert(pem);
    if (!cert)
        fail("not a PEM certificate: " + user_text::isolated(path.string()));
    return cert;
}

KeyPtr key_of(const std::string& pem, const fs::path& path)
{
    KeyPtr key = parse_key(pem);
    if (!key)
        fail("not a PEM private key: " + path.string());
    return key;
}

X509Ptr load_cert(const fs::path& path) { return cert_of(read_pem(path), path); }

bool is_ascii(const std::string& text)
{
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass
    // as ASCII. An empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string common_name(const std::string& text) { return std::string(helpers::utf8_prefix(text, COMMON_NAME_BYTES)); }

// Names that go into subjectAltName: DNS entries must be ASCII.
std::set<std::string> dns_names(const std::vector<std::string>& host_names)
{
    // Must leave out the same names as the loop in `make_server`. If the two differed, the stored
    // certificate would never equal the wanted set and would be remade at each call.
    std::set<std::string> names;
    for (const auto& h : host_names)
        if (is_ascii(h))
            names.insert(h);
    return names;
}

void add_name_entry(X509_NAME* name, int nid, const std::string& value)
{
    // Position -1 with set 0 appends the entry as a component of its own, so the order of calls is
    // the order within the name.
    check(X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0),
          "name");
}

template <class T>
void add_extension(X509* cert, int nid, T* value, bool critical)
{
    // The value passes as an untyped pointer, so T must be the structure that belongs to `nid`;
    // the compiler cannot check it. The value is encoded into the certificate and stays the
    // caller's to free. Adding an extension that is already there fails.
    check(X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT), "extension");
}

OctetsPtr key_identifier(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Hashes the public key, which must have been set before. SHA-1 serves as a label here, not as
    // a signature: the same function gives the CA's subject key identifier and the server's
    // authority key identifier, so the two agree.
    check(X509_pubkey_digest(cert, EVP_sha1(), md, &n), "key identifier");
    OctetsPtr id(ASN1_OCTET_STRING_new());
    check(ASN1_OCTET_STRING_set(id.get(), md, static_cast<int>(n)), "key identifier");
    return id;
}

void add_key_usage(X509* cert, std::initializer_list<int> bits)
{
    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    for (const int bit : bits)
        ASN1_BIT_STRING_set_bit(usage, bit, 1);
    // The result is checked only after the free: `check` may throw, and nothing else would release
    // the raw pointer.
    const int ok = X509_add1_ext_i2d(cert, NID_key_usage, usage, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(usage);
    check(ok, "key usage");
}

void add_basic_constraints(X509* cert, bool ca)
{
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    // 0xFF is how DER encodes the boolean true.
    bc->ca = ca ? 0xFF : 0;
    if (ca) {
        bc->pathlen = ASN1_INTEGER_new();
        // A path length of 0 lets this CA sign end certificates but no further CA below it. The
        // integer belongs to `bc` and is freed with it.
        ASN1_INTEGER_set(bc->pathlen, 0);
    }
    const int ok = X509_add1_ext_i2d(cert, NID_basic_constraints, bc, 1, X509V3_ADD_DEFAULT);
    BASIC_CONSTRAINTS_free(bc);
    check(ok, "basic constraints");
}

// Version 3, a random serial of at most 159 bits, validity from a day before
// `now` to `days` after it, and the public key.
X509Ptr new_certificate(EVP_PKEY* key, Clock::time_point now, int days)
{
    // The callers still have to add subject, issuer, extensions and, last of all, the signature,
    // which covers everything before it.
    X509Ptr cert(X509_new());
    // The version field counts from 0, so 2 stands for version 3.
    check(X509_set_version(cert.get(), 2), "version");
    const std::string serial_bytes = remote_secrets::random_bytes(20);
    BIGNUM* serial = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial_bytes.data()), 20, nullptr);
    // Dropping one of the 160 random bits leaves the top bit clear, so the DER integer stays
    // positive without an extra leading byte and fits in the 20 octets X.509 allows.
    BN_rshift1(serial, serial);
    ASN1_INTEGER* serial_asn1 = BN_to_ASN1_INTEGER(serial, nullptr);
    const int ok = X509_set_serialNumber(cert.get(), serial_asn1);
    // The certificate has taken a copy of the serial, so both temporaries can go, again before the
    // check that may throw.
    ASN1_INTEGER_free(serial_asn1);
    BN_free(serial);
    check(ok, "serial number");
    const time_t t = Clock::to_time_t(now);
    // Starting one day back lets a device whose clock runs somewhat behind accept a certificate
    // made just now.
    if (!ASN1_TIME_adj(X509_getm_notBefore(cert.get()), t, -1, 0)
        || !ASN1_TIME_adj(X509_getm_notAfter(cert.get()), t, days, 0))
        fail("cannot make the certificate: validity");
    check(X509_set_pubkey(cert.get(), key), "public key");
    return cert;
}

std::string os_host_name()
{
    // Zeroed and offered one byte short, so the name ends in a zero even if the system cuts it
    // off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read the host name");
    return name;
}

// The key signs server certificates; the certificate supplies their issuer name and authority key
// identifier. Both must belong together, which `ensure_certificates` checks for a pair loaded from
// disk.
struct Authority {
    X509Ptr cert;
    KeyPtr key;
};

Authority make_ca(const fs::path& folder, Clock::time_point now)
{
    KeyPtr key = new_key();
    X509Ptr cert = new_certificate(key.get(), now, CA_VALID_DAYS);
    // Points into the certificate and is not freed here; entries added through it change the
    // subject directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    add_name_entry(name, NID_organizationName, "Ostrela");
    add_name_entry(name, NID_commonName, ca_common_name(os_host_name()));
    // Issuer and subject are the same because this certificate is signed with its own key. The
    // call copies the name, so the subject must be complete by now.
    check(X509_set_issuer_name(cert.get(), name), "issuer");
    add_basic_constraints(cert.get(), true);
    add_key_usage(cert.get(), {0, 5, 6});  // digitalSignature, keyCertSign, cRLSign
    OctetsPtr skid = key_identifier(cert.get());
    add_extension(cert.get(), NID_subject_key_identifier, skid.get(), false);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        fail("cannot sign the CA certificate");
    // The key goes first: if the first creation stops between the two writes, the missing
    // certificate makes the next call start over.
    write_key(folder / CA_KEY_FILE, key.get());
    write_cert(folder / CA_CERT_FILE, cert.get());
    return {std::move(cert), std::move(key)};
}

void make_server(const fs::path& folder, const Authority& ca, const std::vector<std::string>& host_names,
                 const std::vector<std::string>& addresses, Clock::time_point now)
{
    // The first name becomes the common name below, so the list may not be empty.
    if (host_names.empty())
        fail("no host name for the server certificate");
    NamesPtr alt(sk_GENERAL_NAME_new_null());
    for (const auto& h : host_names) {
        // A DNS entry is an IA5String, which holds 7-bit characters only. A name skipped here can
        // still appear as the common name.
        if (!is_ascii(h))
            continue;
        GENERAL_NAME* g = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, h.data(), static_cast<int>(h.size()));
        // Hands `text` over to `g`, and the push hands `g` over to `alt`, so `alt` frees them all.
        GENERAL_NAME_set0_value(g, GEN_DNS, text);
        sk_GENERAL_NAME_push(alt.get(), g);
    }
    for (const auto& a : addresses) {
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(a.c_str());
        if (!ip)
            fail("not an IP address: " + a);
        GENERAL_NAME* g = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
        sk_GENERAL_NAME_push(alt.get(), g);
    }

    // Each renewal gets a fresh key; the old one is replaced together with its certificate.
    KeyPtr key = new_key();
    X509Ptr cert = new_certificate(key.get(), now, SERVER_VALID_DAYS);
    X509_NAME* name = X509_get_subject_name(cert.get());
    add_name_entry(name, NID_organizationName, "Ostrela");
    add_name_entry(name, NID_commonName, common_name(host_names.front()));
    // Must be the CA's subject exactly: clients find the issuer by it, and `server_needs_renewal`
    // compares the same two names.
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get())), "issuer");
    add_extension(cert.get(), NID_subject_alt_name, alt.get(), false);
    add_basic_constraints(cert.get(), false);
    add_key_usage(cert.get(), {0});  // digitalSignature
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    // Limits the certificate to identifying a TLS server. The object comes from OpenSSL's built-in
    // table and needs no copy.
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    const int eku_ok = X509_add1_ext_i2d(cert.get(), NID_ext_key_usage, eku, 0, X509V3_ADD_DEFAULT);
    EXTENDED_KEY_USAGE_free(eku);
    check(eku_ok, "extended key usage");
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    // `release` gives the identifier to `akid`, which frees it below; keeping the smart pointer
    // would free it twice.
    akid->keyid = key_identifier(ca.cert.get()).release();
    const int akid_ok = X509_add1_ext_i2d(cert.get(), NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT);
    AUTHORITY_KEYID_free(akid);
    check(akid_ok, "authority key identifier");
    OctetsPtr skid = key_identifier(cert.get());
    add_extension(cert.get(), NID_subject_key_identifier, skid.get(), false);
    // Signed with the CA's key, not the server's own, and only once all extensions are in place.
    if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) <= 0)
        fail("cannot sign the server certificate");
    // If the run stops between these two writes, the new key does not fit the old certificate,
    // which `server_needs_renewal` notices at the next call.
    write_key(folder / SERVER_KEY_FILE, key.get());
    write_cert(folder / SERVER_CERT_FILE, cert.get());
}

// The certificate's subjectAltName; none when it has none.
std::optional<SubjectNames> subject_names(X509* cert)
{
    // Decodes the extension into a new structure that `alt` owns. Null also comes back when the
    // extension cannot be decoded.
    const NamesPtr alt(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!alt)
        return std::nullopt;
    SubjectNames names;
    for (int i = 0; i < sk_GENERAL_NAME_num(alt.get()); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt.get(), i);
        if (g->type == GEN_DNS) {
            // Built from pointer and length, so a zero byte inside the name does not cut it short.
            names.dns.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                              static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName)));
        } else if (g->type == GEN_IPADD) {
            const int n = ASN1_STRING_length(g->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            // An address entry of any other length than 4 or 16 bytes is passed over. The text is
            // in the form inet_ntop writes, which matters when it is compared with the wanted
            // addresses.
            if ((n == 4 || n == 16)
                && inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), text, sizeof text))
                names.ips.insert(text);
        }
    }
    return names;
}

// A missing or unparsable certificate or key answers true rather than raising an error, since the
// CA can always sign another pair.
bool server_needs_renewal(const fs::path& folder, X509* ca_cert, const std::vector<std::string>& host_names,
                          const std::vector<std::string>& addresses, Clock::time_point now)
{
    const fs::path cert_path = folder / SERVER_CERT_FILE;
    const fs::path key_path = folder / SERVER_KEY_FILE;
    const std::optional<std::string> cert_pem = pem_if_there(cert_path);
    if (!cert_pem)
        return true;
    const X509Ptr cert = parse_cert(*cert_pem);
    if (!cert)
        return true;
    // Compares names, not signatures. A newly made CA has a new random suffix in its common name,
    // so certificates issued by an earlier one show up here.
    if (X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(ca_cert)) != 0)
        return true;
    TimePtr now_asn1(ASN1_TIME_set(nullptr, Clock::to_time_t(now)));
    int days = 0;
    int seconds = 0;
    if (!now_asn1 || !ASN1_TIME_diff(&days, &seconds, now_asn1.get(), X509_get0_notAfter(cert.get())))
        return true;
    // OpenSSL splits the remaining time into days and seconds: two days and an hour give 2 * 86400
    // + 3600 = 176400. After expiry both parts are zero or negative, so this test covers that as
    // well.
    if (static_cast<long long>(days) * 86400 + seconds < static_cast<long long>(SERVER_RENEW_DAYS) * 86400)
        return true;
    // The sets must be equal, so a name or address that has gone away causes a renewal just like a
    // new one. Addresses are compared as text and should be spelled as inet_ntop writes them;
    // `local_ipv4_addresses` does so.
    const std::optional<SubjectNames> names = subject_names(cert.get());
    if (!names || names->dns != dns_names(host_names)
        || names->ips != std::set<std::string>(addresses.begin(), addresses.end()))
        return true;
    // The key must be there and belong to the certificate.
    const std::optional<std::string> key_pem = pem_if_there(key_path);
    if (!key_pem)
        return true;
    const KeyPtr key = parse_key(*key_pem);
    return !key || X509_check_private_key(cert.get(), key.get()) != 1;
}

} // namespace

TlsFiles ensure_certificates(const fs::path& folder, const std::optional<std::vector<std::string>>& host_names,
                             const std::optional<std::vector<std::string>>& addresses,
                             std::optional<Clock::time_point> now)
{
    // Only an absent list is replaced by the machine's own; an empty one is taken as it is, and
    // `make_server` refuses an empty list of host names.
    const std::vector<std::string> names = host_names ? *host_names : local_hostnames();
    const std::vector<std::string> addrs = addresses ? *addresses : local_ipv4_addresses();
    const Clock::time_point when = now ? *now : Clock::now();
    // The folder is never created here; the caller must have made it.
    if (!fs::is_directory(folder))
        throw std::system_error(ENOENT, std::generic_category(), "no folder " + user_text::isolated(folder.string()));

    const fs::path ca_cert_path = folder / CA_CERT_FILE;
    const fs::path ca_key_path = folder / CA_KEY_FILE;
    Authority ca;
    const std::optional<std::string> ca_cert_pem = pem_if_there(ca_cert_path);
    // The key is looked for only beside a certificate. If either is missing, both are made anew,
    // and the new CA name then forces a new server certificate.
    const std::optional<std::string> ca_key_pem = ca_cert_pem ? pem_if_there(ca_key_path) : std::nullopt;
    if (ca_cert_pem && ca_key_pem) {
        // A CA file that is present but damaged throws instead of being replaced: a new CA would
        // have another fingerprint, and devices that trust the old one would reject the server.
        ca.cert = cert_of(*ca_cert_pem, ca_cert_path);
        ca.key = key_of(*ca_key_pem, ca_key_path);
        if (X509_check_private_key(ca.cert.get(), ca.key.get()) != 1)
            fail("the CA key does not belong to the CA certificate " + ca_cert_path.string());
    } else {
        ca = make_ca(folder, when);
    }
    // Comes after the CA is settled, because the check compares with the CA's name and the making
    // needs its key.
    if (server_needs_renewal(folder, ca.cert.get(), names, addrs, when))
        make_server(folder, ca, names, addrs, when);
    return {ca_cert_path.string(), (folder / SERVER_CERT_FILE).string(), (folder / SERVER_KEY_FILE).string(),
            ca_fingerprint(der_of_cert(ca.cert.get()))};
}

std::string ca_common_name(const std::string& host_name)
{
    const std::string prefix = "Ostrela Local CA ";
    const std::string suffix = " " + remote_secrets::random_hex(3);
    // The host name gets only the bytes that prefix and suffix leave over, so a long name is
    // shortened and the random suffix stays whole. The prefix takes 17 bytes.
    return prefix + std::string(helpers::utf8_prefix(host_name, COMMON_NAME_BYTES - prefix.size() - suffix.size())) + suffix;
}

std::string ca_fingerprint(std::string_view certificate_der) { return remote_secrets::sha256_hex(certificate_der); }

// The temporary certificate lives to the end of the full expression, so the raw pointer is valid
// throughout the call.
std::string ca_certificate_der(const TlsFiles& files) { return der_of_cert(load_cert(files.ca_cert_path).get()); }

SubjectNames server_names(const TlsFiles& files)
{
    // A certificate without subjectAltName gives two empty sets rather than an error.
    return subject_names(load_cert(files.server_cert_path).get()).value_or(SubjectNames{});
}

boost::asio::ssl::context server_ssl_context(const TlsFiles& files)
{
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    // an idle connection (one that never pairs, too) holds no read or write buffer
    SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    // TLS 1.2 only with forward secrecy and an AEAD cipher: no CBC suite,
    // whose padding checks invite timing attacks; TLS 1.3 offers no other
    if (SSL_CTX_set_cipher_list(context.native_handle(), TLS12_CIPHERS) != 1)
        throw std::runtime_error("the TLS 1.2 cipher suites were refused");
    // The server's own certificate must come first: the first one in the chain is taken as the
    // server's, and those after it as its issuers.
    const std::string chain = read_pem(files.server_cert_path) + read_pem(files.ca_cert_path);
    const std::string key = read_pem(files.server_key_path);
    // A copy of the chain is left beside the certificate; the context itself is loaded from the
    // string in memory.
    atomic_file::write(files.server_cert_path + ".chain", chain);
    // from the bytes read: what the paths lead to is opened once, never waited on
    context.use_certificate_chain(boost::asio::buffer(chain));
    // Set after the chain, so that OpenSSL can compare the key with the certificate already
    // loaded.
    context.use_private_key(boost::asio::buffer(key), boost::asio::ssl::context::pem);
    return context;
}

std::vector<std::string> hostnames_of(const std::string& host_name)
{
    // "mypc" gives localhost, mypc and mypc.local; "pc.lan" already has a dot and gives only
    // localhost and pc.lan.
    std::set<std::string> names{host_name, "localhost"};
    if (host_name.find('.') == std::string::npos)
        names.insert(host_name + ".local");
    // A second set, because names that differ only in case become equal once lowered. The result
    // is sorted, so the first name, which `make_server` uses as common name, is "localhost" for
    // "mypc" but "desk" for "desk".
    std::set<std::string> lower;
    for (const std::string& n : names)
        lower.insert(helpers::lower(n));
    return {lower.begin(), lower.end()};
}

std::vector<std::string> local_hostnames() { return hostnames_of(os_host_name()); }

// Asks the routing table which local address leads outwards. Connecting a datagram socket sends no
// packet; it only fixes the route and the local address, which getsockname then reads. Without a
// route the connect fails and the answer is none.
std::optional<std::string> primary_ipv4_address()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    // An address from a block reserved for documentation; it has to be routable in form only, as
    // nothing is sent to it.
    inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0
                    && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(fd);
    // An unset local address means the system chose none.
    if (!ok || local.sin_addr.s_addr == htonl(INADDR_ANY))
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return std::string(text);
}

std::vector<std::string> local_ipv4_addresses()
{
    std::set<std::string> found{"127.0.0.1"};
    char name[256] = {};
    // Unlike in `os_host_name`, a failure here is no error: the loopback address and the primary
    // one may still be found.
    if (::gethostname(name, sizeof name - 1) == 0) {
        addrinfo hints{};
        // Limits the list to IPv4, which the cast to sockaddr_in below depends on. The resolver
        // may list an address once per socket type; the set keeps one of each.
        hints.ai_family = AF_INET;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &list) == 0) {
            for (addrinfo* a = list; a; a = a->ai_next) {
                char text[INET_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
                    found.insert(text);
            }
            ::freeaddrinfo(list);
        }
    }
    // A host name often resolves to a loopback address alone, so the address used towards the
    // network is added separately.
    if (const auto primary = primary_ipv4_address())
        found.insert(*primary);
    // The unspecified address is nothing a client could connect to, so it has no place in a
    // certificate.
    found.erase("0.0.0.0");
    return {found.begin(), found.end()};
}

} // namespace remote_tls
