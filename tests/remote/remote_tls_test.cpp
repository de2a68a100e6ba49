#include "remote/remote_tls.h"

#include "base/file_access.h"
#include "remote_support.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using remote_tls::ensure_certificates;
using Clock = std::chrono::system_clock;

const std::vector<std::string> names{"localhost", "pc7", "pc7.local"};
const std::vector<std::string> addresses{"127.0.0.1", "192.168.1.20"};

std::string x509_text(const fs::path& cert) { return run_program("openssl", {"x509", "-noout", "-text", "-in", cert.string()}).out; }

// notBefore and notAfter of a certificate, as time_t.
std::pair<std::time_t, std::time_t> validity(const fs::path& cert)
{
    const std::string out = run_program("openssl", {"x509", "-noout", "-dates", "-in", cert.string()}).out;
    const auto parse = [&](const std::string& key) {
        const auto at = out.find(key + "=");
        std::tm tm{};
        strptime(out.substr(at + key.size() + 1).c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
        return timegm(&tm);
    };
    return {parse("notBefore"), parse("notAfter")};
}

fs::perms permissions(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(RemoteTls, AnEmptyFolderGetsTheAuthorityAndAServerCertificate)
{
    TempDir dir;
    const remote_tls::TlsFiles files = ensure_certificates(dir.path(), names, addresses);
    EXPECT_EQ(files.ca_cert_path, (dir.path() / "ostrela-ca.crt").string());
    EXPECT_EQ(files.server_cert_path, (dir.path() / "server.crt").string());
    EXPECT_EQ(files.server_key_path, (dir.path() / "server.key").string());
    EXPECT_EQ(files.ca_fingerprint.size(), 64u);
    EXPECT_EQ(files.ca_fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string der = remote_tls::ca_certificate_der(files);
    EXPECT_EQ(remote_tls::ca_fingerprint(der), files.ca_fingerprint);
    const std::string openssl_fp =
        run_program("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", files.ca_cert_path}).out;
    std::string hex;
    for (char c : openssl_fp.substr(openssl_fp.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex, files.ca_fingerprint);

    const auto state = folder_state(dir.path());
    EXPECT_EQ(state.size(), 4u);
    for (const char* key : {"ostrela-ca.key", "server.key"}) {
        EXPECT_EQ(permissions(dir.path() / key), fs::perms::owner_read | fs::perms::owner_write) << key;
        EXPECT_TRUE(state.at(key).second.starts_with("-----BEGIN PRIVATE KEY-----")) << key;
    }
    // Written in the order key, certificate, key, certificate.
    struct stat a {}, b {}, c {}, d {};
    ::stat((dir.path() / "ostrela-ca.key").c_str(), &a);
    ::stat((dir.path() / "ostrela-ca.crt").c_str(), &b);
    ::stat((dir.path() / "server.key").c_str(), &c);
    ::stat((dir.path() / "server.crt").c_str(), &d);
    const auto ns = [](const struct stat& s) { return s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec; };
    EXPECT_LE(ns(a), ns(b));
    EXPECT_LE(ns(b), ns(c));
    EXPECT_LE(ns(c), ns(d));

    const auto again = ensure_certificates(dir.path(), names, addresses);
    EXPECT_EQ(again, files);
    EXPECT_EQ(folder_state(dir.path()), state);
    EXPECT_EQ(run_program("openssl", {"verify", "-CAfile", files.ca_cert_path, files.server_cert_path}).exit_code, 0);
}

TEST(RemoteTls, CertificatesFollowTheirProfiles)
{
    TempDir dir;
    const auto files = ensure_certificates(dir.path(), names, addresses);
    const std::string server = x509_text(files.server_cert_path);
    for (const char* part : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "NIST CURVE: P-256",
                             "Subject: O = Ostrela, CN = localhost",
                             "DNS:localhost, DNS:pc7, DNS:pc7.local, IP Address:127.0.0.1, IP Address:192.168.1.20",
                             "X509v3 Basic Constraints: critical\n                CA:FALSE",
                             "X509v3 Key Usage: critical\n                Digital Signature\n",
                             "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
                             "X509v3 Authority Key Identifier", "X509v3 Subject Key Identifier"})
        EXPECT_NE(server.find(part), std::string::npos) << part << "\n" << server;
    const std::string ca = x509_text(files.ca_cert_path);
    for (const char* part : {"Subject: O = Ostrela, CN = Ostrela Local CA ", "CA:TRUE, pathlen:0",
                             "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign",
                             "X509v3 Subject Key Identifier"})
        EXPECT_NE(ca.find(part), std::string::npos) << part << "\n" << ca;
    for (const char* absent : {"Authority Key Identifier", "Subject Alternative Name", "Extended Key Usage"})
        EXPECT_EQ(ca.find(absent), std::string::npos) << absent;
    // The issuer is the CA's subject, and the key identifiers match.
    const auto issuer = run_program("openssl", {"x509", "-noout", "-issuer", "-in", files.server_cert_path}).out;
    const auto subject = run_program("openssl", {"x509", "-noout", "-subject", "-in", files.ca_cert_path}).out;
    EXPECT_EQ(issuer.substr(issuer.find('=')), subject.substr(subject.find('=')));

    const auto [server_from, server_to] = validity(files.server_cert_path);
    EXPECT_EQ(server_to - server_from, 801 * 86400);
    const auto [ca_from, ca_to] = validity(files.ca_cert_path);
    EXPECT_EQ(ca_to - ca_from, 3651 * 86400);
    EXPECT_NEAR(static_cast<double>(server_from), static_cast<double>(Clock::to_time_t(Clock::now()) - 86400), 60);
}

TEST(RemoteTls, ServerCertificateIsRenewedOnlyWhenItNoLongerServes)
{
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> addresses;
        bool renewed;
    } cases[] = {
        {{"pc7.local", "localhost", "pc7", "pc7"}, {"192.168.1.20", "127.0.0.1", "127.0.0.1"}, false},
        {{"localhost", "pc7", "pc7.local", "pc8"}, addresses, true},
        {{"localhost", "pc7"}, addresses, true},
        {names, {"127.0.0.1", "192.168.1.20", "10.0.0.2"}, true},
        {names, {"127.0.0.1"}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto first = ensure_certificates(dir.path(), names, addresses);
        const auto before = folder_state(dir.path());
        const auto second = ensure_certificates(dir.path(), c.names, c.addresses);
        const auto after = folder_state(dir.path());
        EXPECT_EQ(second.ca_fingerprint, first.ca_fingerprint);
        EXPECT_EQ(after.at("ostrela-ca.crt"), before.at("ostrela-ca.crt"));
        EXPECT_EQ(after.at("ostrela-ca.key"), before.at("ostrela-ca.key"));
        EXPECT_EQ(after.at("server.crt") != before.at("server.crt"), c.renewed) << c.names.size();
        EXPECT_EQ(after.at("server.key") != before.at("server.key"), c.renewed) << c.names.size();
    }
}

TEST(RemoteTls, ServerCertificateNearItsEndIsRenewed)
{
    const struct {
        std::chrono::seconds left;
        bool renewed;
    } cases[] = {
        {30 * 24h + 1s, false},
        {29 * 24h + 23h, true},
        {-24h, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // one moment for both looks: the time the first one takes is no part of what is left
        const auto now = Clock::now();
        const auto made = now - 800 * 24h + c.left;
        ensure_certificates(dir.path(), names, addresses, made);
        const auto before = folder_state(dir.path());
        ensure_certificates(dir.path(), names, addresses, now);
        EXPECT_EQ(folder_state(dir.path()).at("server.crt") != before.at("server.crt"), c.renewed)
            << c.left.count();
    }
}

TEST(RemoteTls, DamagedOrForeignServerFilesAreReplacedUnderTheSameAuthority)
{
    const auto other_key = [] {
        TempDir other;
        ensure_certificates(other.path(), names, addresses);
        return read_bytes(other.path() / "server.key");
    }();
    const struct {
        const char* what;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"garbage certificate", [](const fs::path& d) { write_bytes(d / "server.crt", "garbage"); }},
        {"no certificate", [](const fs::path& d) { fs::remove(d / "server.crt"); }},
        {"truncated key",
         [](const fs::path& d) {
             const std::string key = read_bytes(d / "server.key");
             write_bytes(d / "server.key", key.substr(0, key.size() / 2));
         }},
        {"no key", [](const fs::path& d) { fs::remove(d / "server.key"); }},
        {"another key", [&](const fs::path& d) { write_bytes(d / "server.key", other_key); }},
        {"no subjectAltName",
         [](const fs::path& d) {
             const std::string csr = run_program("openssl", {"req", "-new", "-key", (d / "server.key").string(),
                                                              "-subj", "/O=Ostrela/CN=localhost"})
                                         .out;
             const RunResult cert =
                 run_program("openssl", {"x509", "-req", "-CA", (d / "ostrela-ca.crt").string(), "-CAkey",
                                         (d / "ostrela-ca.key").string(), "-days", "700", "-set_serial", "7"},
                             csr);
             ASSERT_EQ(cert.exit_code, 0) << cert.err;
             write_bytes(d / "server.crt", cert.out);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto first = ensure_certificates(dir.path(), names, addresses);
        c.damage(dir.path());
        const auto damaged = folder_state(dir.path());
        const auto second = ensure_certificates(dir.path(), names, addresses);
        EXPECT_EQ(second, first) << c.what;
        const auto after = folder_state(dir.path());
        const auto damaged_file = [&](const char* name) {
            const auto it = damaged.find(name);
            return it == damaged.end() ? std::pair<ino_t, std::string>{} : it->second;
        };
        EXPECT_NE(after.at("server.crt"), damaged_file("server.crt")) << c.what;
        EXPECT_NE(after.at("server.key"), damaged_file("server.key")) << c.what;
        EXPECT_EQ(permissions(dir.path() / "server.key"), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(run_program("openssl", {"verify", "-CAfile", second.ca_cert_path, second.server_cert_path}).exit_code, 0)
            << c.what;
        // The new pair belongs together.
        EXPECT_NO_THROW(remote_tls::server_ssl_context(second)) << c.what;
    }
}

TEST(RemoteTls, ANewAuthorityReplacesAMissingOne)
{
    TempDir dir;
    const auto first = ensure_certificates(dir.path(), names, addresses);
    const std::string server_before = read_bytes(dir.path() / "server.crt");
    fs::remove(dir.path() / "ostrela-ca.key");
    const auto second = ensure_certificates(dir.path(), names, addresses);
    EXPECT_NE(second.ca_fingerprint, first.ca_fingerprint);
    EXPECT_NE(read_bytes(dir.path() / "server.crt"), server_before);
    EXPECT_EQ(run_program("openssl", {"verify", "-CAfile", second.ca_cert_path, second.server_cert_path}).exit_code, 0);
}

TEST(RemoteTls, UnusableAuthorityFailsAndWritesNothing)
{
    const auto foreign_ca_key = [] {
        TempDir other;
        ensure_certificates(other.path(), names, addresses);
        return read_bytes(other.path() / "ostrela-ca.key");
    }();
    const struct {
        const char* file;
        std::string content;
    } cases[] = {
        {"ostrela-ca.crt", "garbage"},
        {"ostrela-ca.key", "garbage"},
        {"ostrela-ca.key", foreign_ca_key},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ensure_certificates(dir.path(), names, addresses);
        write_bytes(dir.path() / c.file, c.content);
        fs::remove(dir.path() / "server.crt");
        const auto before = folder_state(dir.path());
        EXPECT_THROW(ensure_certificates(dir.path(), names, addresses), remote_tls::CertificateError) << c.file;
        EXPECT_EQ(folder_state(dir.path()), before) << c.file;
    }
}

TEST(RemoteTls, LongAndForeignHostNamesStillGiveACertificate)
{
    TempDir dir;
    const std::string sixty(60, 'h');
    const std::string accented = "\xC3\xA9";  // é, two bytes
    std::string long_foreign;
    for (int i = 0; i < 40; ++i)
        long_foreign += accented;
    const std::vector<std::string> hosts{long_foreign, sixty, sixty + ".local", "localhost"};
    const auto files = ensure_certificates(dir.path(), hosts, addresses);
    const std::string text = x509_text(files.server_cert_path);
    EXPECT_NE(text.find("DNS:" + sixty + ", DNS:" + sixty + ".local, DNS:localhost, IP Address:127.0.0.1"),
              std::string::npos)
        << text;
    // The common name is the first name cut to 64 bytes: 32 whole letters é.
    const std::string subject = run_program("openssl", {"x509", "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus",
                                                        "-in", files.server_cert_path})
                                    .out;
    std::string cut;
    for (int i = 0; i < 32; ++i)
        cut += accented;
    EXPECT_NE(subject.find("CN=" + cut + "\n"), std::string::npos) << subject;
    // Leaving the foreign name out of the certificate does not renew it each time.
    const auto before = folder_state(dir.path());
    ensure_certificates(dir.path(), hosts, addresses);
    EXPECT_EQ(folder_state(dir.path()), before);

    EXPECT_THROW(ensure_certificates(dir.path(), std::vector<std::string>{}, addresses), remote_tls::CertificateError);
    EXPECT_THROW(ensure_certificates(dir.path(), names, std::vector<std::string>{"not-an-address"}),
                 remote_tls::CertificateError);
    EXPECT_EQ(folder_state(dir.path()), before);
}

TEST(RemoteTls, AuthorityNamesKeepTheirRandomDigitsWhateverTheHostName)
{
    const std::string accented = "\xC3\xA9";
    std::string long_foreign;
    for (int i = 0; i < 40; ++i)
        long_foreign += accented;
    const struct {
        std::string host;
        std::string shown;  // the host name as the common name holds it
    } cases[] = {
        {"pc7", "pc7"},
        {std::string(40, 'h'), std::string(40, 'h')},
        {std::string(60, 'h'), std::string(40, 'h')},
        {long_foreign, long_foreign.substr(0, 40)},
        {"x" + long_foreign, "x" + long_foreign.substr(0, 38)},  // cut before a letter it would split
    };
    for (const auto& c : cases) {
        const std::string name = remote_tls::ca_common_name(c.host);
        EXPECT_LE(name.size(), remote_tls::COMMON_NAME_BYTES) << c.host;
        ASSERT_EQ(name.substr(0, 17 + c.shown.size() + 1), "Ostrela Local CA " + c.shown + " ") << c.host;
        const std::string digits = name.substr(17 + c.shown.size() + 1);
        EXPECT_EQ(digits.size(), 6u) << c.host;
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << c.host;
        EXPECT_NE(remote_tls::ca_common_name(c.host), name) << c.host;
    }
}

TEST(RemoteTls, ContextWritesTheChainAndRefusesAForeignKey)
{
    TempDir dir;
    const auto files = ensure_certificates(dir.path(), names, addresses);
    remote_tls::server_ssl_context(files);
    remote_tls::server_ssl_context(files);
    const fs::path chain = files.server_cert_path + ".chain";
    EXPECT_EQ(read_bytes(chain), read_bytes(files.server_cert_path) + read_bytes(files.ca_cert_path));

    TempDir other;
    const auto foreign = ensure_certificates(other.path(), names, addresses);
    write_bytes(files.server_key_path, read_bytes(foreign.server_key_path));
    EXPECT_ANY_THROW(remote_tls::server_ssl_context(files));
}

// A FIFO or a device in place of a PEM file is never read from or waited
// on: where a file may be made it counts as none and is made anew, and the
// TLS context refuses it with its kind.
TEST(RemoteTls, PemFilesThatAreNoRegularFilesAreNeverWaitedOn)
{
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const auto zero = [](const fs::path& path) {
        fs::remove(path);
        fs::create_symlink("/dev/zero", path);
    };
    const struct {
        const char* file;
        std::function<void(const fs::path&)> swap;
        bool new_authority;
    } cases[] = {
        {"server.crt", fifo, false},
        {"server.key", zero, false},
        {"ostrela-ca.crt", fifo, true},
        {"ostrela-ca.key", zero, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto first = ensure_certificates(dir.path(), names, addresses);
        c.swap(dir.path() / c.file);
        const auto second = ensure_certificates(dir.path(), names, addresses);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.file))) << c.file;
        EXPECT_EQ(second.ca_fingerprint != first.ca_fingerprint, c.new_authority) << c.file;
        EXPECT_EQ(run_program("openssl", {"verify", "-CAfile", second.ca_cert_path, second.server_cert_path}).exit_code, 0)
            << c.file;
    }
    TempDir dir;
    const auto files = ensure_certificates(dir.path(), names, addresses);
    fifo(files.server_key_path);
    try {
        remote_tls::server_ssl_context(files);
        ADD_FAILURE() << "a FIFO taken for the key";
    } catch (const file_access::Refused& refused) {
        EXPECT_EQ(std::string(refused.what()), files.server_key_path + " is a FIFO, not a regular file");
    }
}

TEST(RemoteTls, HostNamesAndAddresses)
{
    const struct {
        const char* host;
        std::vector<std::string> names;
    } cases[] = {
        {"DESKTOP-7Q2", {"desktop-7q2", "desktop-7q2.local", "localhost"}},
        {"pc.example.org", {"localhost", "pc.example.org"}},
        {"localhost", {"localhost", "localhost.local"}},
        {"zeta", {"localhost", "zeta", "zeta.local"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_tls::hostnames_of(c.host), c.names) << c.host;

    const std::vector<std::string> local = remote_tls::local_ipv4_addresses();
    EXPECT_TRUE(std::is_sorted(local.begin(), local.end()));
    EXPECT_EQ(std::set<std::string>(local.begin(), local.end()).size(), local.size());
    EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
    EXPECT_EQ(std::find(local.begin(), local.end(), "0.0.0.0"), local.end());
    if (const auto primary = remote_tls::primary_ipv4_address()) {
        EXPECT_NE(std::find(local.begin(), local.end(), *primary), local.end());
    }
}

} // namespace
