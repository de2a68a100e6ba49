// The Web Interface's PEM files in the program folder: the input holds the
// CA certificate, the CA key, the server certificate and the server key, in
// that order, each ended by a line "%%" (files after the last part are not
// there). The certificates are made or loaded as at the server's start: an
// unusable CA is refused with the CA files left as they were; otherwise a
// second start keeps the files as they are, and the server's TLS takes them
// or refuses them with its error (a CA signed with a digest OpenSSL holds
// too weak).
#include "fuzz_support.h"

#include "remote/remote_tls.h"

#include <boost/system/system_error.hpp>

#include <array>
#include <chrono>
#include <iterator>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const std::array<const char*, 4> FILES{remote_tls::CA_CERT_FILE, remote_tls::CA_KEY_FILE,
                                       remote_tls::SERVER_CERT_FILE, remote_tls::SERVER_KEY_FILE};

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path folder = fuzz::scratch() / "tls";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string_view rest = fuzz::text(data, size);
    for (const char* name : FILES) {
        const auto end = rest.find("%%\n");
        if (end == std::string_view::npos)
            break;
        fuzz::write_file(folder / name, rest.substr(0, end));
        rest.remove_prefix(end + 3);
    }
    const std::string ca_before = contents(folder / FILES[0]) + contents(folder / FILES[1]);

    const std::vector<std::string> names{"localhost", "fuzz.local"};
    const std::vector<std::string> addresses{"127.0.0.1"};
    const auto now = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1);
    remote_tls::TlsFiles files;
    try {
        files = remote_tls::ensure_certificates(folder, names, addresses, now);
    } catch (const remote_tls::CertificateError&) {
        if (contents(folder / FILES[0]) + contents(folder / FILES[1]) != ca_before)
            __builtin_trap();
        return 0;
    }
    const std::string server = contents(files.server_cert_path);
    const remote_tls::TlsFiles again = remote_tls::ensure_certificates(folder, names, addresses, now);
    if (!(again == files) || contents(files.server_cert_path) != server ||
        remote_tls::ca_fingerprint(remote_tls::ca_certificate_der(files)) != files.ca_fingerprint)
        __builtin_trap();
    try {
        (void)remote_tls::server_ssl_context(files);
    } catch (const boost::system::system_error&) {
    }
    return 0;
}
