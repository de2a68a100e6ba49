/*
 * Loads the ostrelalib shared library at run time and wraps its C functions in C++ calls with
 * checked sizes, exceptions and owning handles. library() picks the file for the platform, loads
 * it on first use and keeps one table of function pointers, through which the calls below go. A
 * reader is opened, read and closed through its handle, which remembers the sample format so that
 * a read can tell how many floats to expect. An open that fails returns an empty handle, while a
 * read that fails throws OstrelaLibError with the library's status code. The signal loops keep no
 * state here: it goes in as arguments and comes back in the result.
 */
#include "native/ostrela_lib.h"

#include "ostrelalib.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace ostrela_lib {

namespace {

// The C interface and this binding must agree on the plan record.
static_assert(sizeof(PlanEntry) == sizeof(or_plan_entry_t));
// Equal sizes alone would not notice two fields that changed places, so each offset is compared
// too. planio_file_open hands an array of PlanEntry to the library by a plain pointer cast and
// relies on this.
static_assert(offsetof(PlanEntry, file_pos) == offsetof(or_plan_entry_t, file_pos));
static_assert(offsetof(PlanEntry, value_count) == offsetof(or_plan_entry_t, value_count));
static_assert(offsetof(PlanEntry, reserved) == offsetof(or_plan_entry_t, reserved));
// The first and the last code bound the range that READ_ERROR_TEXT covers, so a shift on the C
// side stops the build instead of giving wrong texts.
static_assert(READ_ERR_ARGUMENT == OR_READ_ERR_ARGUMENT);
static_assert(READ_ERR_NO_MEMORY == OR_READ_ERR_NO_MEMORY);
static_assert(REQUIRED_ABI == OSTRELALIB_ABI_VERSION);

constexpr std::uint32_t FIRST_LIBRARY_CODE = READ_ERR_ARGUMENT;
constexpr std::uint32_t LAST_LIBRARY_CODE = READ_ERR_NO_MEMORY;

// Indexed by code - FIRST_LIBRARY_CODE: the texts must stay in the order of the codes, with one
// for each code up to LAST_LIBRARY_CODE. The first belongs to READ_ERR_ARGUMENT, the last to
// READ_ERR_NO_MEMORY.
const char* const READ_ERROR_TEXT[] = {
    "no handle, or the request is off the file",
    "the request starts past the end of the file",
    "the request exceeds the prefetch buffer",
    "the file ended inside the request",
    "unsupported sample format",
    "no prefetch buffer could be freed",
    "the read buffer could not be grown",
};

class LibraryCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ostrelalib"; }
    std::string message(int code) const override
    {
        // error_code stores an int, so a code above INT_MAX is held as a negative value; the cast
        // back to 32 bits restores the number that read_error_text knows.
        return read_error_text(static_cast<std::uint32_t>(code));
    }
};

const std::error_category& library_category()
{
    // Error categories are compared by address, so there must be just this one object.
    static const LibraryCategory category;
    return category;
}

// errno values stay system errors, so handlers can compare them with errc.
std::error_code error_code_for(std::uint32_t code)
{
    // A code up to INT_MAX counts as an errno value, so the library's own codes must lie above it
    // to reach library_category. READ_OK goes there as well, where its message is "no reason
    // reported" and not the system's text for 0.
    if (code != READ_OK && code <= static_cast<std::uint32_t>(INT_MAX))
        return {static_cast<int>(code), std::system_category()};
    return {static_cast<int>(code), library_category()};
}

// A failure of the platform loader, passed on with the loader's own words.
class LoaderError final : public std::system_error {
public:
    LoaderError(std::errc reason, const std::string& text)
        : std::system_error(std::make_error_code(reason)), text_(text) {}
    // The base class would add the text of the errc value to its message; this gives the loader's
    // words alone, while code() still holds the reason for handlers.
    const char* what() const noexcept override { return text_.what(); }

private:
    // A runtime_error and not a string, because exceptions are copied when thrown or caught and
    // copying a runtime_error cannot throw.
    std::runtime_error text_;
};

// What the library returns for a refused trellis call.
class TrellisMemoryError final : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "fm_split_sequence"; }
};

std::string dl_error_text()
{
    // dlerror clears the message as it returns it, so it is called once and the result kept.
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

std::string os_name()
{
#if defined(_WIN32)
    return "Windows";
#else
    utsname names{};
    if (uname(&names) != 0)
        return "";
    // The system's own name, "Linux" or "Darwin" for instance, which is what library_file_name
    // compares with.
    return names.sysname;
#endif
}

constexpr std::string_view build_platform_tag()
{
#if defined(_WIN32) && defined(_M_ARM64)
    // The narrower test has to come before the plain _WIN32 one, which holds on ARM64 too; the
    // same goes for the two __APPLE__ branches.
    return "win-arm64";
#elif defined(_WIN32)
    return "win-amd64";
#elif defined(__APPLE__) && defined(__aarch64__)
    return "macos-arm64";
#elif defined(__APPLE__)
    return "macos-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

// resources/ beside the executable; test and benchmark binaries live one
// folder below the build tree's executable and use its resources/.
std::filesystem::path resources_path()
{
    // With an error object the calls below report failure without throwing. If the link cannot be
    // read, exe_dir is empty and the result is the relative path "resources".
    std::error_code error;
    const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const auto beside = exe_dir / "resources";
    const auto name = exe_dir.filename();
    // A tests or bench folder with a resources folder of its own uses that one; only without it
    // does the search go one level up.
    if ((name == "tests" || name == "bench") && !std::filesystem::is_directory(beside, error))
        return exe_dir.parent_path() / "resources";
    return beside;
}

float* non_null(float* out)
{
    // the library takes a null destination as a bad argument, also for an
    // empty read; an empty array still has somewhere to point
    static float nowhere;
    return out ? out : &nowhere;
}

std::size_t checked_mul(std::size_t a, std::size_t b)
{
    std::size_t r;
    // An overflowing product becomes SIZE_MAX instead of wrapping to a small number, so the size
    // checks that compare with it refuse the request rather than let it through.
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

bool is_packed(std::uint8_t value_size, std::uint8_t value_type)
{
    return value_type == OR_VALUE_UNSIGNED && value_size == 9;
}

// Floats the library writes for units stored units of this kind.
std::size_t yield_of(std::uint8_t value_size, std::uint8_t value_type, std::size_t units)
{
    // A packed unit gives four floats and any other unit one: 100 units make 400 floats when
    // packed and 100 otherwise.
    return is_packed(value_size, value_type) ? checked_mul(units, 4) : units;
}

// The destination of a read: the caller's count must cover what the library
// writes and out must hold that count; cut to the values asked back.
std::span<float> output_array(std::size_t data_value_count, std::size_t written,
                              std::span<float> out)
{
    // Both checks come before the library gets the pointer, since it is not told how much room
    // there is. If a read writes 400 values, a count of 300 is refused, and so is a count of 400
    // with an out of 350. With an out of 500 the first 400 are returned.
    if (data_value_count < written)
        throw std::invalid_argument("data_value_count: " + std::to_string(data_value_count) +
                                    " is below the " + std::to_string(written) +
                                    " values the read writes");
    if (out.size() < data_value_count)
        throw std::invalid_argument("out: holds " + std::to_string(out.size()) +
                                    " values, need " + std::to_string(data_value_count));
    return out.first(data_value_count);
}

// The signal functions of the C interface take lengths as int; a larger size would change its
// value in the cast. The name goes into the message to tell the caller which argument it was.
int checked_count(std::size_t size, const char* name)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::invalid_argument(std::string(name) + ": holds more than " +
                                    std::to_string(INT_MAX) + " samples");
    return static_cast<int>(size);
}

}  // namespace

// --------------------------------------------------------------------------
// Loading

namespace detail {

class Library {
public:
    explicit Library(const std::filesystem::path& path)
    {
        // RTLD_NOW looks up all the functions the library needs at once, so a missing one fails
        // here and not in the middle of a read. RTLD_LOCAL keeps its symbols from libraries loaded
        // later.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            std::error_code error;
            // The loader gives only a text, so the file's existence decides the code: a file that
            // is there but would not load counts as a format error. If exists itself fails, the
            // file counts as missing.
            const auto reason = std::filesystem::exists(path, error)
                                    ? std::errc::executable_format_error
                                    : std::errc::no_such_file_or_directory;
            throw LoaderError(reason, dl_error_text());
        }
        try {
            bind(path);
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so the library
            // has to be closed here before the error goes on.
            dlclose(handle_);
            throw;
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { dlclose(handle_); }

    // The types are taken from the C header, so a changed declaration there shows up when the
    // calls below are compiled. decltype does not evaluate its operand, so these lines need no
    // linking with the library. Each pointer is set by bind before the constructor ends.
    decltype(&::pll_core) pll_core = nullptr;
    decltype(&::pll_core_passive) pll_core_passive = nullptr;
    decltype(&::mixer32) mixer32 = nullptr;
    decltype(&::mixer64) mixer64 = nullptr;
    decltype(&::fm_split_sequence) fm_split_sequence = nullptr;
    decltype(&::io_file_open) io_file_open = nullptr;
    decltype(&::io_file_read) io_file_read = nullptr;
    decltype(&::io_file_close) io_file_close = nullptr;
    decltype(&::asyncio_file_open) asyncio_file_open = nullptr;
    decltype(&::asyncio_file_read) asyncio_file_read = nullptr;
    decltype(&::asyncio_file_seek) asyncio_file_seek = nullptr;
    decltype(&::asyncio_file_close) asyncio_file_close = nullptr;
    decltype(&::planio_file_open) planio_file_open = nullptr;
    decltype(&::planio_file_read) planio_file_read = nullptr;
    decltype(&::planio_file_close) planio_file_close = nullptr;

private:
    template <class Function>
    void resolve(Function& function, const char* name)
    {
        // Throws away the message of an earlier failure, so that the text read below is about this
        // name.
        dlerror();
        void* symbol = dlsym(handle_, name);
        if (!symbol)
            throw LoaderError(std::errc::function_not_supported, dl_error_text());
        function = reinterpret_cast<Function>(symbol);
    }

    void bind(const std::filesystem::path& path)
    {
        int version = 1;  // a library without the version export predates it
        dlerror();
        if (void* symbol = dlsym(handle_, "ostrelalib_abi_version"))
            version = reinterpret_cast<decltype(&::ostrelalib_abi_version)>(symbol)();
        // Checked before the functions are looked up: a library of another version may export the
        // same names with other parameters, and a lookup by name would not notice.
        if (version != REQUIRED_ABI)
            throw std::runtime_error(path.string() + " is ABI version " + std::to_string(version) +
                                     ", expected " + std::to_string(REQUIRED_ABI) +
                                     ". Rebuild ostrelalib for this platform.");
        // One missing name throws and the whole load fails, so a Library that exists has all its
        // pointers set. A new function needs both a member above and a line here.
        resolve(pll_core, "pll_core");
        resolve(pll_core_passive, "pll_core_passive");
        resolve(mixer32, "mixer32");
        resolve(mixer64, "mixer64");
        resolve(fm_split_sequence, "fm_split_sequence");
        resolve(asyncio_file_open, "asyncio_file_open");
        resolve(asyncio_file_read, "asyncio_file_read");
        resolve(asyncio_file_seek, "asyncio_file_seek");
        resolve(asyncio_file_close, "asyncio_file_close");
        resolve(io_file_open, "io_file_open");
        resolve(io_file_read, "io_file_read");
        resolve(io_file_close, "io_file_close");
        resolve(planio_file_open, "planio_file_open");
        resolve(planio_file_read, "planio_file_read");
        resolve(planio_file_close, "planio_file_close");
    }

    void* handle_ = nullptr;
};

// Library is complete only in this source file, so the delete must stand here; users of the header
// can then hold a LibraryPtr without knowing the class.
void LibraryDeleter::operator()(const Library* library) const noexcept
{
    delete library;
}

LibraryPtr load_library(const std::filesystem::path& path)
{
    return LibraryPtr(new Library(path));
}

std::filesystem::path library_path(std::string_view os_name, std::string_view platform_tag)
{
    const auto file = library_file_name(os_name, platform_tag);
    // Thrown before any path is built, so an unknown system is reported by name and not as a file
    // that could not be found.
    if (!file)
        throw std::runtime_error("ostrelalib: unsupported platform '" + std::string(os_name) + "'");
    return resources_path() / *file;
}

OstrelaLibError read_failure(const std::string& message, std::uint32_t code)
{
    return OstrelaLibError(message + " (" + read_error_text(code) + ")", code);
}

}  // namespace detail

namespace {

const detail::Library& library()
{
    // Loaded by the first call, and just once even if several threads come at the same time. If
    // loading throws, the static stays unset and the next call tries again.
    static const detail::LibraryPtr loaded =
        detail::load_library(detail::library_path(os_name(), build_platform_tag()));
    return *loaded;
}

}  // namespace

void initialise()
{
    // Loads the library now, so that a missing or unsuitable file is reported here and not by the
    // first open or signal call. Further calls cost nothing once it is loaded.
    library();
}

std::optional<std::string> library_file_name(std::string_view os_name,
                                             std::string_view platform_tag)
{
    // Windows is the one system whose file name depends on the platform tag; for the others the
    // tag is ignored.
    if (os_name == "Windows")
        return platform_tag == "win-arm64" ? "ostrelalib_arm64.dll" : "ostrelalib.dll";
    if (os_name == "Linux")
        return "ostrelalib.so";
    if (os_name == "Darwin")
        return "ostrelalib.dylib";
    return std::nullopt;
}

// --------------------------------------------------------------------------
// Errors

std::string read_error_text(std::uint32_t code)
{
    if (code == READ_OK)
        return "no reason reported";
    // Tested before the errno branch, so that library codes get their text from the table. Other
    // codes above INT_MAX cannot be passed to strerror_r as an int and keep just their number.
    if (code >= FIRST_LIBRARY_CODE && code <= LAST_LIBRARY_CODE)
        return READ_ERROR_TEXT[code - FIRST_LIBRARY_CODE];
    const std::string prefix = "OS error " + std::to_string(code);
    if (code > static_cast<std::uint32_t>(INT_MAX))
        return prefix;
    char buffer[256];
    // This form of strerror_r returns the text, which may be a fixed string and not the buffer, so
    // only the returned pointer is used.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (!text || !*text)
        return prefix;
    return prefix + ": " + text;
}

OstrelaLibError::OstrelaLibError(const std::string& message, std::uint32_t code)
    : std::system_error(error_code_for(code)), message_(message), code_(code)
{
}

// Returns the message as it was built, without the code's text that system_error would add;
// read_failure has already put the reason in brackets at its end.
const char* OstrelaLibError::what() const noexcept
{
    return message_.what();
}

// --------------------------------------------------------------------------
// Readers

namespace detail {

// The handle is kept as a void pointer, so each family casts it back to the type its own open
// returned. An open handle means the library is already loaded, so library() has nothing to load
// here that could throw inside a noexcept function.
void IoFamily::close(void* handle) noexcept
{
    library().io_file_close(static_cast<or_io_file*>(handle));
}

void AsyncioFamily::close(void* handle) noexcept
{
    library().asyncio_file_close(static_cast<or_asyncio_file*>(handle));
}

void PlanioFamily::close(void* handle) noexcept
{
    library().planio_file_close(static_cast<or_planio_file*>(handle));
}

}  // namespace detail

std::optional<std::uint64_t> PlanioFileHandle::window_values(std::size_t index) const noexcept
{
    if (index >= window_values_.size())
        return std::nullopt;
    return window_values_[index];
}

namespace {

// A synchronous or streaming read: the destination checked first, then the
// library's read, a failure worded with `what` ("read", "asyncio read").
template <class Native, class Handle>
std::span<float> checked_read(int (*read)(Native*, std::uint64_t, std::size_t, float*, std::uint32_t*),
                              const char* what, Handle& handle, std::uint64_t file_pos,
                              std::size_t data_value_count_src, std::span<float> out,
                              std::optional<std::size_t> data_value_count)
{
    // Without an explicit count the number of units is taken as the number of floats. That fits
    // plain formats only: a read of 100 packed units yields 400 floats, so the caller has to pass
    // a count of at least 400 or output_array throws.
    const auto result = output_array(
        data_value_count.value_or(data_value_count_src),
        yield_of(handle.value_size(), handle.value_type(), data_value_count_src), out);
    std::uint32_t status = READ_OK;
    // Native comes from the function pointer and Handle from the argument, and the void pointer
    // hides a mismatch from the compiler, so the caller must pass the read function and the handle
    // of the same family. A result of 0 means failure.
    if (!read(static_cast<Native*>(handle.get()), file_pos, data_value_count_src, non_null(out.data()),
              &status))
        throw detail::read_failure(std::string(what) + " failed at " + std::to_string(file_pos) + " for " +
                                       std::to_string(data_value_count_src) + " values",
                                   status);
    return result;
}

}  // namespace

IoFileHandle io_file_open(const std::filesystem::path& path, std::uint8_t value_size,
                          std::uint8_t value_type)
{
    void* handle = library().io_file_open(path.c_str(), value_size, value_type);
    // No exception for a file that cannot be opened: the caller has to test the handle before
    // reading.
    if (!handle)
        return {};
    // The format is stored with the handle because the reads work out from it how many floats a
    // request yields.
    return IoFileHandle(handle, value_size, value_type);
}

std::span<float> io_file_read(IoFileHandle& handle, std::uint64_t file_pos,
                              std::size_t data_value_count_src, std::span<float> out,
                              std::optional<std::size_t> data_value_count)
{
    return checked_read(library().io_file_read, "read", handle, file_pos, data_value_count_src, out,
                        data_value_count);
}

std::vector<float> io_file_read(IoFileHandle& handle, std::uint64_t file_pos,
                                std::size_t data_value_count_src,
                                std::optional<std::size_t> data_value_count)
{
    const std::size_t count = data_value_count.value_or(data_value_count_src);
    std::vector<float> values(count);
    // Passes the count explicitly, so that the checks see the size the vector was made with.
    // Values beyond those the library writes stay 0.
    io_file_read(handle, file_pos, data_value_count_src, values, count);
    return values;
}

void io_file_close(IoFileHandle& handle)
{
    handle.reset();
}

AsyncioFileHandle asyncio_file_open(const std::filesystem::path& path, std::uint64_t file_pos,
                                    std::uint8_t value_size_src, std::uint8_t value_type,
                                    std::size_t prefetch_value_count, unsigned buffer_count)
{
    // Position, prefetch size and number of buffers are handed on as given; the library decides
    // whether it accepts them.
    void* handle = library().asyncio_file_open(path.c_str(), file_pos, value_size_src, value_type,
                                               prefetch_value_count, buffer_count);
    if (!handle)
        return {};
    return AsyncioFileHandle(handle, value_size_src, value_type);
}

std::span<float> asyncio_file_read(AsyncioFileHandle& handle, std::uint64_t file_pos,
                                   std::size_t data_value_count_src, std::span<float> out,
                                   std::optional<std::size_t> data_value_count)
{
    return checked_read(library().asyncio_file_read, "asyncio read", handle, file_pos, data_value_count_src,
                        out, data_value_count);
}

std::vector<float> asyncio_file_read(AsyncioFileHandle& handle, std::uint64_t file_pos,
                                     std::size_t data_value_count_src,
                                     std::optional<std::size_t> data_value_count)
{
    const std::size_t count = data_value_count.value_or(data_value_count_src);
    std::vector<float> values(count);
    asyncio_file_read(handle, file_pos, data_value_count_src, values, count);
    return values;
}

void asyncio_file_seek(AsyncioFileHandle& handle, std::uint64_t file_pos)
{
    // purely an optimisation: its result does not matter
    library().asyncio_file_seek(static_cast<or_asyncio_file*>(handle.get()), file_pos);
}

void asyncio_file_close(AsyncioFileHandle& handle)
{
    handle.reset();
}

PlanioFileHandle planio_file_open(const std::filesystem::path& path, std::uint8_t value_size,
                                  std::uint8_t value_type, std::span<const PlanWindow> plan,
                                  unsigned depth)
{
    if (plan.empty())
        throw std::invalid_argument("planio_file_open: empty plan");
    std::vector<PlanEntry> records(plan.size());
    std::vector<std::uint64_t> window_values(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto [file_pos, value_count] = plan[i];
        // The record has 32 bits for the count, so a larger window is refused instead of being cut
        // down to a shorter one.
        if (value_count > UINT32_MAX)
            throw std::invalid_argument("planio_file_open: window " + std::to_string(i) +
                                        " holds more than " + std::to_string(UINT32_MAX) +
                                        " values");
        records[i].file_pos = file_pos;
        records[i].value_count = static_cast<std::uint32_t>(value_count);
        // Kept in floats, not units, since planio_file_read compares it with the caller's count: a
        // packed window of 1000 units is noted as 4000.
        window_values[i] = yield_of(value_size, value_type, value_count);
    }
    // The records live only until this function returns. The cast is covered by the layout checks
    // at the top of the file.
    void* handle = library().planio_file_open(
        path.c_str(), value_size, value_type,
        reinterpret_cast<const or_plan_entry_t*>(records.data()), records.size(), depth);
    if (!handle)
        return {};
    return PlanioFileHandle(NativeHandle<detail::PlanioFamily>(handle, value_size, value_type),
                            std::move(window_values));
}

std::span<float> planio_file_read(PlanioFileHandle& handle, std::size_t index,
                                  std::size_t data_value_count, std::span<float> out)
{
    // An index past the plan counts as 0 values here, so the call still goes to the library.
    const auto result = output_array(data_value_count,
                                     handle.window_values(index).value_or(0), out);
    std::uint32_t status = READ_OK;
    const std::size_t written = library().planio_file_read(
        static_cast<or_planio_file*>(handle.get()), index, non_null(out.data()), &status);
    // The count must match the window exactly, not just cover it: for a window of 4000 values a
    // count of 3000 is refused above, and one of 5000 fails here after 4000 were written.
    if (written != data_value_count)
        throw detail::read_failure("plan read failed at entry " + std::to_string(index) +
                                       ": wrote " + std::to_string(written) + " of " +
                                       std::to_string(data_value_count) + " values",
                                   status);
    return result;
}

std::vector<float> planio_file_read(PlanioFileHandle& handle, std::size_t index,
                                    std::size_t data_value_count)
{
    std::vector<float> values(data_value_count);
    planio_file_read(handle, index, data_value_count, values);
    return values;
}

void planio_file_close(PlanioFileHandle& handle)
{
    handle.reset();
}

// --------------------------------------------------------------------------
// Signal loops

PllResult pll_core(std::span<std::complex<double>> complex_data, double bandwidth, double beta,
                   double freq, double phase, double phase_difference, int fshift)
{
    const int size = checked_count(complex_data.size(), "complex_data");
    PllResult r{freq, phase, phase_difference, 0.0};
    // An array of complex numbers may be read as pairs of doubles, real part first, so size counts
    // samples and not doubles. The loop state is passed by address and comes back updated in r;
    // the return value is the average frequency.
    r.freq_avg = library().pll_core(reinterpret_cast<double*>(complex_data.data()), size,
                                    bandwidth, beta, &r.freq, &r.phase, &r.phase_difference,
                                    fshift);
    return r;
}

PllState pll_core_passive(std::span<const std::complex<double>> complex_data, double bw,
                          double freq, double phase, double phase_difference,
                          std::span<std::complex<double>> complex_vco)
{
    const int size = checked_count(complex_data.size(), "complex_data");
    // The library gets one length for both arrays, so the output must have room for as many
    // samples as the input; a longer one is accepted.
    if (complex_vco.size() < complex_data.size())
        throw std::invalid_argument("complex_vco is shorter than complex_data");
    PllState s{freq, phase, phase_difference};
    library().pll_core_passive(reinterpret_cast<const double*>(complex_data.data()), size, bw,
                               &s.freq, &s.phase, &s.phase_difference,
                               reinterpret_cast<double*>(complex_vco.data()));
    return s;
}

Oscillator mixer32(std::span<std::complex<float>> complex_data, double frequency,
                   double osc_real, double osc_imag)
{
    const int size = checked_count(complex_data.size(), "complex_data");
    // The 32-bit mixer works on a float oscillator, so the state is narrowed into locals whose
    // addresses it can take, then widened again for the result. mixer64 passes its double fields
    // directly.
    float re = static_cast<float>(osc_real);
    float im = static_cast<float>(osc_imag);
    library().mixer32(reinterpret_cast<float*>(complex_data.data()), size, frequency, &re, &im);
    return {re, im};
}

Oscillator mixer64(std::span<std::complex<double>> complex_data, double frequency,
                   double osc_real, double osc_imag)
{
    const int size = checked_count(complex_data.size(), "complex_data");
    Oscillator o{osc_real, osc_imag};
    library().mixer64(reinterpret_cast<double*>(complex_data.data()), size, frequency,
                      &o.osc_real, &o.osc_imag);
    return o;
}

std::vector<std::uint8_t> fm_split_sequence(std::span<const double> p0,
                                            std::span<const double> p1,
                                            std::span<const double> q0,
                                            std::span<const double> q1,
                                            std::span<const double> c1,
                                            std::span<const double> c2, double w1, double w2,
                                            int bits)
{
    const std::size_t size = p0.size();
    // The C call takes one count for the four sequences and one order for both coefficient lists,
    // so lengths that differ must be caught here. c1 may differ in length from p0.
    if (p1.size() != size || q0.size() != size || q1.size() != size || c2.size() != c1.size())
        throw std::invalid_argument("fm_split_sequence: lengths differ");
    const int count = checked_count(size, "p0");
    const int order = checked_count(c1.size(), "c1");
    // One byte for each element of p0, which the library fills in; the result is returned only if
    // the call reports 0.
    std::vector<std::uint8_t> pick(size, 0);
    if (library().fm_split_sequence(p0.data(), p1.data(), q0.data(), q1.data(), count, c1.data(),
                                    c2.data(), order, w1, w2, static_cast<unsigned>(bits),
                                    pick.data()) != 0)
        throw TrellisMemoryError();
    return pick;
}

}  // namespace ostrela_lib
