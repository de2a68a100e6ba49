/*
 * Binds a C library at run time and wraps one of its devices in an owning C++ object. load() fills
 * the shared table of function pointers and has to succeed before enumeration, device or
 * log-handler calls, since these go straight through that table. A SoapyDevice then takes its
 * handle from makeStrArgs, sets up and activates a stream, reads from it, and gives stream and
 * handle back in that order. Failures become exceptions carrying the library's last error text,
 * while stream reads return their status as a value. The log sink is shared under a mutex because
 * messages may arrive on other threads.
 */
#include "devices/soapy_lib.h"

#include "base/osapi_directories.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace soapy_lib {

namespace fs = std::filesystem;

namespace {

// Mirrors the library's own key/value list in memory, so the field order and types are part of its
// binary interface. keys[i] belongs with vals[i] for i below size.
struct Kwargs {
    std::size_t size;
    char** keys;
    char** vals;
};
using LogHandler = void (*)(int, const char*);

// The client calls, resolved by name with these prototypes (SoapySDR 0.8).
struct Api {
    const char* (*SoapySDRDevice_lastError)();
    const char* (*SoapySDR_errToStr)(int);
    Kwargs* (*SoapySDRDevice_enumerateStrArgs)(const char*, std::size_t*);
    void (*SoapySDRKwargsList_clear)(Kwargs*, std::size_t);
    void* (*SoapySDRDevice_makeStrArgs)(const char*);
    int (*SoapySDRDevice_unmake)(void*);
    char* (*SoapySDRDevice_getHardwareKey)(const void*);
    int (*SoapySDRDevice_setSampleRate)(void*, int, std::size_t, double);
    double (*SoapySDRDevice_getSampleRate)(const void*, int, std::size_t);
    int (*SoapySDRDevice_setFrequency)(void*, int, std::size_t, double, const Kwargs*);
    double (*SoapySDRDevice_getFrequency)(const void*, int, std::size_t);
    int (*SoapySDRDevice_setGainElement)(void*, int, std::size_t, const char*, double);
    int (*SoapySDRDevice_setGainMode)(void*, int, std::size_t, bool);
    int (*SoapySDRDevice_setAntenna)(void*, int, std::size_t, const char*);
    int (*SoapySDRDevice_writeSetting)(void*, const char*, const char*);
    char* (*SoapySDRDevice_readSetting)(const void*, const char*);
    char* (*SoapySDRDevice_readSensor)(const void*, const char*);
    void* (*SoapySDRDevice_setupStream)(void*, int, const char*, const std::size_t*, std::size_t, const Kwargs*);
    std::size_t (*SoapySDRDevice_getStreamMTU)(const void*, void*);
    int (*SoapySDRDevice_activateStream)(void*, void*, int, long long, std::size_t);
    int (*SoapySDRDevice_deactivateStream)(void*, void*, int, long long);
    int (*SoapySDRDevice_closeStream)(void*, void*);
    int (*SoapySDRDevice_readStream)(void*, void*, void* const*, std::size_t, int*, long long*, long);
    void (*SoapySDR_free)(void*);
    void (*SoapySDR_registerLogHandler)(LogHandler);
    void (*SoapySDR_setLogLevel)(int);
    char* (*SoapySDR_loadModule)(const char*);
};

// The pointers are null until load() resolves them. The table is written without a lock, so load()
// has to finish before other threads use it.
Api api{};
// Doubles as the loaded flag: install_log_handler() refuses to run while it is null, and load()
// clears it again when a symbol is missing.
void* library = nullptr;
// No dlclose is made on these handles, so the vendor library stays mapped for the plug-ins that
// use it.
std::vector<void*> vendor_handles;

// Indexed by log level minus one, because the levels start at 1.
const char* const LOG_LEVEL_NAMES[] = {"FATAL", "CRITICAL", "ERROR", "WARNING", "NOTICE",
                                       "INFO",  "DEBUG",    "TRACE", "SSI"};

// Guards log_sink and log_level_limit, which handle_log() reads on whatever thread the library
// logs from.
std::mutex log_mutex;
std::function<void(std::string_view)> log_sink;
int log_level_limit = SOAPY_SDR_WARNING;

// UTF-8 with every invalid byte sequence replaced by U+FFFD.
std::string utf8(const char* s)
{
    std::string out;
    if (!s)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const std::size_t n = std::strlen(s);
    // On success i moves past the whole character, on failure by one byte, so a broken sequence
    // can give several replacements. The bytes 41 E2 82 become "A" and two U+FFFD: E2 asks for
    // three bytes where two are left, and 82 cannot start a character.
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx
        // is 3, 11110xxx is 4. Anything else, such as a stray continuation byte, gives 0 and is
        // invalid.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes before the continuation bytes are read, which keeps the loop below
        // inside the text.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        // C0 and C1 would encode values below 0x80 in two bytes, an overlong form.
        if (ok && len == 2)
            ok = c >= 0xC2;
        // E0 followed by less than A0 is overlong, and ED followed by A0 or more would be a UTF-16
        // surrogate.
        if (ok && len == 3)
            ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
        // F0 followed by less than 90 is overlong. F4 followed by 90 or more, or a lead byte above
        // F4, lies beyond U+10FFFF.
        if (ok && len == 4)
            ok = c <= 0xF4 && !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
        if (ok) {
            out.append(s + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void handle_log(int log_level, const char* message)
{
    try {
        // The lock is held while the sink runs, so sink calls do not overlap. A sink must not call
        // install_log_handler() or cause a SoapySDR log message on its own thread, as either would
        // wait for this same mutex.
        std::lock_guard lock(log_mutex);
        if (!log_sink)
            return;
        if (auto line = log_line(log_level, message, log_level_limit))
            log_sink(*line);
    } catch (...) {
        // nothing may reach SoapySDR
    }
}

// Takes ownership of a string the library allocated: it is copied as valid UTF-8 and released with
// the library's own free, also when the copy throws. Null gives an empty string, so callers cannot
// tell the two apart.
std::string take_string(char* p)
{
    if (!p)
        return "";
    std::string out;
    try {
        out = utf8(p);
    } catch (...) {
        api.SoapySDR_free(p);
        throw;
    }
    api.SoapySDR_free(p);
    return out;
}

// For calls whose result is zero on success. The code itself is not reported, only the library's
// text, which has to be fetched before another call replaces it.
void check(int result, const std::string& what)
{
    if (result != 0)
        throw SoapyError(what + " failed: " + detail::last_error());
}

// Like check(), but hands the code on, so that a stream call that left no text is still reported
// with its error name and number.
void check_stream(int result, const std::string& what)
{
    if (result != 0)
        throw SoapyError(what + " failed: " + detail::last_error(result));
}

// dlsym returns an untyped address, and the cast trusts the prototype declared in Api. A missing
// symbol throws, which makes load() fail as a whole instead of leaving a null pointer to be called
// later.
template <typename F>
void resolve(F& slot, const char* name)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw std::runtime_error(std::string("SoapySDR: the library does not export ") + name);
    slot = reinterpret_cast<F>(symbol);
}

// dlerror() clears its message when read, so this has to run once, directly after the failed
// dlopen.
std::string dl_error()
{
    const char* e = dlerror();
    return e ? e : "unknown loader error";
}

// SoapySDR searches its system folder before SOAPY_SDR_PLUGIN_PATH, and the
// first module to register a driver name keeps it. Loading the plug-in
// folders first makes their drivers ours.
void load_plugin_path_modules(const std::string& plugin_path)
{
    std::size_t start = 0;
    // The path is split at colons, with empty pieces skipped. For "a:b" the pieces end at 1 and 3,
    // start becomes 2 and then 4, and 4 is past the size of 3, which ends the loop.
    while (start <= plugin_path.size()) {
        auto end = plugin_path.find(':', start);
        // Without this replacement end + 1 would wrap to 0 for the last piece and the loop would
        // start over.
        if (end == std::string::npos)
            end = plugin_path.size();
        const fs::path folder = plugin_path.substr(start, end - start);
        start = end + 1;
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec))
            continue;
        std::vector<fs::path> modules;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file(ec) && (e.path().extension() == ".so" || e.path().extension() == ".dylib"))
                modules.push_back(e.path());
        // Directory order is unspecified. As the first module to register a driver name keeps it,
        // sorting makes the winner the same on every run.
        std::sort(modules.begin(), modules.end());
        for (const auto& m : modules)
            take_string(api.SoapySDR_loadModule(m.string().c_str()));
    }
}

}  // namespace

namespace detail {

// Prefers the library's own text, then the name of the stream code. With no text and code -5 the
// result is the code's name followed by " (-5), no reason given - see the SoapySDR log". The
// pointer tests make it usable before load() has run.
std::string last_error(std::optional<int> stream_code)
{
    const std::string text = utf8(api.SoapySDRDevice_lastError ? api.SoapySDRDevice_lastError() : nullptr);
    if (!text.empty())
        return text;
    if (!stream_code)
        return "unknown error";
    std::string name = utf8(api.SoapySDR_errToStr ? api.SoapySDR_errToStr(*stream_code) : nullptr);
    if (name.empty())
        name = "unknown error";
    return name + " (" + std::to_string(*stream_code) + "), no reason given - see the SoapySDR log";
}

}  // namespace detail

// The steps depend on their order: the plug-in path is set before the library opens, the vendor
// API is mapped before the plug-ins that need it, and the symbols are resolved before
// load_plugin_path_modules() calls through them.
void load()
{
    utsname u{};
    const std::string system = uname(&u) == 0 ? u.sysname : "";
    if (system != "Linux" && system != "Darwin" && system != "Windows")
        throw std::runtime_error("SoapySDR: unsupported platform '" + system + "'");
    const fs::path resource_dir = osapi_directories::get_resources_path();
    const fs::path module_dir = resource_dir / "soapy_modules";
    // A path the user has set wins. After this step the variable exists, which the getenv at the
    // end of load() relies on.
    if (!std::getenv("SOAPY_SDR_PLUGIN_PATH"))
        setenv("SOAPY_SDR_PLUGIN_PATH", module_dir.c_str(), 0);
    const fs::path libpath = resource_dir / (system == "Darwin" ? "libSoapySDR.dylib" : "libSoapySDR.so");
    std::error_code ec;
    void* handle = nullptr;
    // A library in the resource folder comes first. RTLD_GLOBAL makes its symbols visible to
    // plug-ins opened later. Outside Linux the absent path is still passed to dlopen, so that the
    // loader supplies the error text.
    if (fs::exists(libpath, ec))
        handle = dlopen(libpath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    else if (system == "Linux")
        // a distribution build takes the system's SoapySDR 0.8
        handle = dlopen("libSoapySDR.so.0.8", RTLD_NOW | RTLD_GLOBAL);
    else
        handle = dlopen(libpath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        throw std::runtime_error(dl_error());
    // Candidates are tried in order until one opens. On Darwin the absolute paths come before the
    // bare names left to the loader's search, on Linux there are just the two bare names. Finding
    // none is no error.
    std::vector<std::string> sdrplay;
    if (system == "Darwin")
        for (const char* name : {"libsdrplay_api.so.3", "libsdrplay_api.so", "libsdrplay_api.dylib"})
            sdrplay.push_back(std::string("/usr/local/lib/") + name);
    sdrplay.insert(sdrplay.end(), {"libsdrplay_api.so.3", "libsdrplay_api.so"});
    if (system == "Darwin")
        sdrplay.push_back("libsdrplay_api.dylib");
    for (const auto& candidate : sdrplay)
        if (void* v = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            vendor_handles.push_back(v);
            break;
        }
    // resolve() looks symbols up in this handle, so it is set before the first call.
    library = handle;
    try {
        resolve(api.SoapySDRDevice_lastError, "SoapySDRDevice_lastError");
        resolve(api.SoapySDR_errToStr, "SoapySDR_errToStr");
        resolve(api.SoapySDRDevice_enumerateStrArgs, "SoapySDRDevice_enumerateStrArgs");
        resolve(api.SoapySDRKwargsList_clear, "SoapySDRKwargsList_clear");
        resolve(api.SoapySDRDevice_makeStrArgs, "SoapySDRDevice_makeStrArgs");
        resolve(api.SoapySDRDevice_unmake, "SoapySDRDevice_unmake");
        resolve(api.SoapySDRDevice_getHardwareKey, "SoapySDRDevice_getHardwareKey");
        resolve(api.SoapySDRDevice_setSampleRate, "SoapySDRDevice_setSampleRate");
        resolve(api.SoapySDRDevice_getSampleRate, "SoapySDRDevice_getSampleRate");
        resolve(api.SoapySDRDevice_setFrequency, "SoapySDRDevice_setFrequency");
        resolve(api.SoapySDRDevice_getFrequency, "SoapySDRDevice_getFrequency");
        resolve(api.SoapySDRDevice_setGainElement, "SoapySDRDevice_setGainElement");
        resolve(api.SoapySDRDevice_setGainMode, "SoapySDRDevice_setGainMode");
        resolve(api.SoapySDRDevice_setAntenna, "SoapySDRDevice_setAntenna");
        resolve(api.SoapySDRDevice_writeSetting, "SoapySDRDevice_writeSetting");
        resolve(api.SoapySDRDevice_readSetting, "SoapySDRDevice_readSetting");
        resolve(api.SoapySDRDevice_readSensor, "SoapySDRDevice_readSensor");
        resolve(api.SoapySDRDevice_setupStream, "SoapySDRDevice_setupStream");
        resolve(api.SoapySDRDevice_getStreamMTU, "SoapySDRDevice_getStreamMTU");
        resolve(api.SoapySDRDevice_activateStream, "SoapySDRDevice_activateStream");
        resolve(api.SoapySDRDevice_deactivateStream, "SoapySDRDevice_deactivateStream");
        resolve(api.SoapySDRDevice_closeStream, "SoapySDRDevice_closeStream");
        resolve(api.SoapySDRDevice_readStream, "SoapySDRDevice_readStream");
        resolve(api.SoapySDR_free, "SoapySDR_free");
        resolve(api.SoapySDR_registerLogHandler, "SoapySDR_registerLogHandler");
        resolve(api.SoapySDR_setLogLevel, "SoapySDR_setLogLevel");
        resolve(api.SoapySDR_loadModule, "SoapySDR_loadModule");
    } catch (...) {
        library = nullptr;
        throw;
    }
    load_plugin_path_modules(std::getenv("SOAPY_SDR_PLUGIN_PATH"));
}

std::optional<std::string> log_line(int log_level, const char* message, int level)
{
    // A higher number is less severe. With level 4, a message at 3 passes and one at 6 is dropped.
    if (log_level > level)
        return std::nullopt;
    // A number outside 1 to 9 is written as digits, which also keeps the table index in range.
    const std::string name = log_level >= 1 && log_level <= 9 ? LOG_LEVEL_NAMES[log_level - 1]
                                                              : std::to_string(log_level);
    return "SoapySDR " + name + ": " + utf8(message);
}

// Calling it again replaces the sink and the level. An empty sink drops the messages.
void install_log_handler(std::function<void(std::string_view)> sink, int level)
{
    if (!library)
        throw std::runtime_error("SoapySDR is not loaded");
    {
        std::lock_guard lock(log_mutex);
        log_sink = std::move(sink);
        log_level_limit = level;
    }
    // Registered after the sink and limit are stored, so the first message already finds them.
    api.SoapySDR_registerLogHandler(&handle_log);
    api.SoapySDR_setLogLevel(level);
}

// Copies the library's list into maps of strings and clears the list on both the normal and the
// throwing path. A null list gives an empty result, just as finding no device does.
std::vector<DeviceArgs> enumerate_devices(const std::string& filter_args)
{
    std::size_t length = 0;
    Kwargs* list = api.SoapySDRDevice_enumerateStrArgs(filter_args.c_str(), &length);
    std::vector<DeviceArgs> out;
    if (!list)
        return out;
    try {
        for (std::size_t i = 0; i < length; ++i) {
            DeviceArgs entry = DeviceArgs::object();
            for (std::size_t k = 0; k < list[i].size; ++k)
                entry[utf8(list[i].keys[k])] = utf8(list[i].vals[k]);
            out.push_back(std::move(entry));
        }
    } catch (...) {
        api.SoapySDRKwargsList_clear(list, length);
        throw;
    }
    api.SoapySDRKwargsList_clear(list, length);
    return out;
}

namespace {
std::string trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos)
        return "";
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}
}  // namespace

// Splits at commas, then at the first '=' of each piece, and trims both sides. "driver=x,, label =
// a=b,flag" gives driver "x", label "a=b" and flag with an empty value. Blank pieces are skipped.
DeviceArgs parse_device_args(std::string_view args)
{
    DeviceArgs out = DeviceArgs::object();
    std::size_t start = 0;
    while (start <= args.size()) {
        auto end = args.find(',', start);
        if (end == std::string_view::npos)
            end = args.size();
        const std::string_view piece = args.substr(start, end - start);
        start = end + 1;
        if (trimmed(piece).empty())
            continue;
        const auto eq = piece.find('=');
        const std::string key = trimmed(piece.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? "" : trimmed(piece.substr(eq + 1));
        out[key] = value;
    }
    return out;
}

std::string format_device_args(const DeviceArgs& values)
{
    std::string out;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!out.empty())
            out += ",";
        // Strings are written bare, because dump() would put quotes around them. Other values use
        // their JSON text.
        out += it.key() + "=" + (it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    }
    return out;
}

// Fills in the keys that are absent or empty from the first enumerated device that has them all.
// "driver=x" with the key "serial" and a device of serial "7" becomes "driver=x,serial=7". Values
// from different devices are not mixed, and without a match args comes back exactly as given.
std::string complete_device_args(const std::string& args, const std::vector<std::string>& keys)
{
    DeviceArgs parsed = parse_device_args(args);
    std::vector<std::string> missing;
    for (const auto& k : keys)
        if (!parsed.contains(k) || parsed[k].get<std::string>().empty())
            missing.push_back(k);
    // Returning here avoids an enumeration, which may have to probe hardware.
    if (missing.empty())
        return args;
    for (const auto& device : enumerate_devices(args)) {
        const bool has_all = std::all_of(missing.begin(), missing.end(), [&](const std::string& k) {
            return device.contains(k) && !device[k].get<std::string>().empty();
        });
        if (!has_all)
            continue;
        for (const auto& k : missing)
            parsed[k] = device[k];
        return format_device_args(parsed);
    }
    return args;
}

// Single quotes are used unless the text holds single quotes and no double ones: it's becomes
// "it's" without escapes. With both kinds present, single quotes enclose the text and those inside
// get a backslash.
std::string quoted_literal(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char q = has_single && !has_double ? '"' : '\'';
    std::string out(1, q);
    char buf[16];
    // The bytes are taken as unsigned, so those of UTF-8 characters do not compare as below 0x20
    // and pass through unchanged.
    for (const unsigned char c : text) {
        if (c == '\\' || c == static_cast<unsigned char>(q)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += q;
    return out;
}

std::string setting_text(const json_value::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float()) {
        char buf[64];
        // to_chars without a precision writes the shortest text that reads back as the same
        // double, independent of the locale: 0.1 gives "0.1" and 2.0 gives "2". It adds no
        // terminator, so r.ptr marks the end.
        const auto r = std::to_chars(buf, buf + sizeof buf, value.get<double>());
        return std::string(buf, r.ptr);
    }
    return value.dump();
}

bool driver_registered(const std::string& driver)
{
    const std::string args = format_device_args(DeviceArgs{{"driver", driver}});
    // A successful make means a device was really opened, so it is released at once. A failure for
    // another reason than "no match" still counts as registered.
    if (void* handle = api.SoapySDRDevice_makeStrArgs(args.c_str())) {
        api.SoapySDRDevice_unmake(handle);
        return true;
    }
    return !is_no_match(detail::last_error());
}

bool is_no_match(const std::string& error) { return error.find("Device::make() no match") != std::string::npos; }

// When this throws, the destructor does not run, and there is nothing to release because the
// handle is null.
SoapyDevice::SoapyDevice(const std::string& args)
{
    handle_ = api.SoapySDRDevice_makeStrArgs(args.c_str());
    if (!handle_)
        throw SoapyError("failed to open SDR (" + quoted_literal(args) + "): " + detail::last_error());
}

SoapyDevice::~SoapyDevice() { close(); }

// The stream goes first, as it belongs to the device that unmake destroys. The pointers are
// cleared, so a second call, or the destructor after an explicit close, does nothing.
void SoapyDevice::close()
{
    if (stream_)
        close_stream();
    if (handle_) {
        api.SoapySDRDevice_unmake(handle_);
        handle_ = nullptr;
    }
}

// The object keeps ownership of the returned stream; close_stream() releases it. Just one pointer
// is held, so an earlier stream has to be closed before another is set up.
void* SoapyDevice::setup_stream(const std::vector<std::size_t>& channels, const char* data_format)
{
    void* s = api.SoapySDRDevice_setupStream(handle_, SOAPY_SDR_RX, data_format, channels.data(), channels.size(),
                                             nullptr);
    if (!s)
        throw SoapyError("setupStream failed: " + detail::last_error());
    stream_ = s;
    return s;
}

void SoapyDevice::close_stream()
{
    if (!stream_)
        return;
    // Deactivation comes before closing, also for a stream that was not activated. Its result is
    // ignored, so teardown goes on.
    deactivate_stream();
    api.SoapySDRDevice_closeStream(handle_, stream_);
    stream_ = nullptr;
}

// Negative results are returned and not thrown, because timeouts and overflows belong to normal
// streaming. buffer_pointers needs one buffer per channel given to setup_stream(), each with room
// for num_frames samples. The timestamp is discarded.
std::pair<int, int> SoapyDevice::read_stream(void* const* buffer_pointers, std::size_t num_frames, long timeout_us)
{
    int flags = 0;
    long long time_ns = 0;
    const int r = api.SoapySDRDevice_readStream(handle_, stream_, buffer_pointers, num_frames, &flags, &time_ns,
                                                timeout_us);
    return {r, flags};
}

std::string SoapyDevice::get_hardware_key() { return take_string(api.SoapySDRDevice_getHardwareKey(handle_)); }

void SoapyDevice::set_sample_rate(double rate_hz, std::size_t channel)
{
    check(api.SoapySDRDevice_setSampleRate(handle_, SOAPY_SDR_RX, channel, rate_hz), "setSampleRate");
}

// Reads back the rate the driver reports, which can differ from the one requested.
double SoapyDevice::get_sample_rate(std::size_t channel)
{
    return api.SoapySDRDevice_getSampleRate(handle_, SOAPY_SDR_RX, channel);
}

void SoapyDevice::set_frequency(double frequency_hz, std::size_t channel)
{
    check(api.SoapySDRDevice_setFrequency(handle_, SOAPY_SDR_RX, channel, frequency_hz, nullptr), "setFrequency");
}

double SoapyDevice::get_frequency(std::size_t channel)
{
    return api.SoapySDRDevice_getFrequency(handle_, SOAPY_SDR_RX, channel);
}

void SoapyDevice::set_gain(const std::string& name, double value_db, std::size_t channel)
{
    check(api.SoapySDRDevice_setGainElement(handle_, SOAPY_SDR_RX, channel, name.c_str(), value_db),
          "setGain(" + name + ")");
}

void SoapyDevice::set_gain_mode(bool automatic, std::size_t channel)
{
    check(api.SoapySDRDevice_setGainMode(handle_, SOAPY_SDR_RX, channel, automatic), "setGainMode");
}

void SoapyDevice::set_antenna(const std::string& name, std::size_t channel)
{
    check(api.SoapySDRDevice_setAntenna(handle_, SOAPY_SDR_RX, channel, name.c_str()), "setAntenna");
}

void SoapyDevice::write_setting(const std::string& key, const std::string& value)
{
    check(api.SoapySDRDevice_writeSetting(handle_, key.c_str(), value.c_str()), "writeSetting(" + key + ")");
}

std::string SoapyDevice::read_setting(const std::string& key)
{
    return take_string(api.SoapySDRDevice_readSetting(handle_, key.c_str()));
}

std::string SoapyDevice::read_sensor(const std::string& key)
{
    return take_string(api.SoapySDRDevice_readSensor(handle_, key.c_str()));
}

// Needs a stream from setup_stream(), as the MTU is a property of the stream.
std::size_t SoapyDevice::get_stream_mtu() { return api.SoapySDRDevice_getStreamMTU(handle_, stream_); }

void SoapyDevice::activate_stream()
{
    // Zero flags, time and element count ask for continuous streaming that starts at once.
    check_stream(api.SoapySDRDevice_activateStream(handle_, stream_, 0, 0, 0), "activateStream");
}

void SoapyDevice::deactivate_stream()
{
    // The result is not checked, so this cannot throw for a driver's failure while the destructor
    // is running.
    if (stream_)
        api.SoapySDRDevice_deactivateStream(handle_, stream_, 0, 0);
}

}  // namespace soapy_lib
