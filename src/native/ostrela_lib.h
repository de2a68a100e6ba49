#pragma once
// Binding of the native helper library ostrelalib: loads it from resources/
// once per process, refuses another interface version, and offers its sample
// readers and signal loops on sample arrays. Arrays are handed over without
// copying; element type and contiguity are fixed by the span types.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrela_lib {

inline constexpr int REQUIRED_ABI = 8;

// Reason codes of a failed native read; any other non-zero code is an errno.
inline constexpr std::uint32_t READ_OK = 0;
inline constexpr std::uint32_t READ_ERR_ARGUMENT = 0xF0000001;
inline constexpr std::uint32_t READ_ERR_PAST_EOF = 0xF0000002;
inline constexpr std::uint32_t READ_ERR_TOO_LARGE = 0xF0000003;
inline constexpr std::uint32_t READ_ERR_SHORT_READ = 0xF0000004;
inline constexpr std::uint32_t READ_ERR_FORMAT = 0xF0000005;
inline constexpr std::uint32_t READ_ERR_NO_BUFFER = 0xF0000006;
inline constexpr std::uint32_t READ_ERR_NO_MEMORY = 0xF0000007;

// The reason of a failed read in words.
std::string read_error_text(std::uint32_t code);

// Error of every failed native read: "<operation> (<reason words>)". An
// operating-system error, so file-read handlers catch it; code() gives the
// library's 32-bit status code (it hides std::system_error::code()).
class OstrelaLibError : public std::system_error {
public:
    OstrelaLibError(const std::string& message, std::uint32_t code);
    const char* what() const noexcept override;
    std::uint32_t code() const noexcept { return code_; }

private:
    std::runtime_error message_;  // nothrow-copyable text
    std::uint32_t code_;
};

// Library file for an operating system name ("Linux", "Windows", "Darwin")
// and the platform tag of the build; none for an unsupported system.
std::optional<std::string> library_file_name(std::string_view os_name,
                                             std::string_view platform_tag);

// Loads the library of this platform from the resources folder on first use;
// throws std::runtime_error (unsupported platform, wrong interface version)
// or std::system_error (loader failure). Later calls return at once.
void initialise();

// One window of a plan-driven reader as the library receives it.
struct PlanEntry {
    std::uint64_t file_pos = 0;     // byte position of the window in the file
    std::uint32_t value_count = 0;  // stored units of the window
    std::uint32_t reserved = 0;     // always 0
};
static_assert(sizeof(PlanEntry) == 16);

// A window of a plan: (byte position in the file, stored units).
using PlanWindow = std::pair<std::uint64_t, std::uint64_t>;

namespace detail {
class Library;
struct LibraryDeleter {
    void operator()(const Library* library) const noexcept;
};
using LibraryPtr = std::unique_ptr<const Library, LibraryDeleter>;

// Loads, checks the interface version and binds every export of the library
// file at path; the process-wide binding uses this on its first call.
LibraryPtr load_library(const std::filesystem::path& path);

// Full path of the library file for an operating system name and build
// platform tag; std::runtime_error for an unsupported system.
std::filesystem::path library_path(std::string_view os_name, std::string_view platform_tag);

// The error a failed read raises: message, " (", reason words, ")".
OstrelaLibError read_failure(const std::string& message, std::uint32_t code);

struct IoFamily {
    static void close(void* handle) noexcept;
};
struct AsyncioFamily {
    static void close(void* handle) noexcept;
};
struct PlanioFamily {
    static void close(void* handle) noexcept;
};
}  // namespace detail

// A native reader handle, closed by its family's close when dropped. An empty
// handle stands for a failed open; reads on it fail in the library.
template <class Family>
class NativeHandle {
public:
    NativeHandle() = default;
    NativeHandle(void* handle, std::uint8_t value_size, std::uint8_t value_type)
        : handle_(handle), value_size_(value_size), value_type_(value_type) {}
    NativeHandle(NativeHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          value_size_(other.value_size_), value_type_(other.value_type_) {}
    NativeHandle& operator=(NativeHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            value_size_ = other.value_size_;
            value_type_ = other.value_type_;
        }
        return *this;
    }
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    ~NativeHandle() { reset(); }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void* get() const noexcept { return handle_; }
    std::uint8_t value_size() const noexcept { return value_size_; }
    std::uint8_t value_type() const noexcept { return value_type_; }
    void reset() noexcept
    {
        if (handle_)
            Family::close(std::exchange(handle_, nullptr));
    }

private:
    void* handle_ = nullptr;
    std::uint8_t value_size_ = 0;
    std::uint8_t value_type_ = 0;
};

using IoFileHandle = NativeHandle<detail::IoFamily>;
using AsyncioFileHandle = NativeHandle<detail::AsyncioFamily>;

// Plan-driven handle; keeps the values each window yields, so that a read can
// check its destination before the library writes into it.
class PlanioFileHandle {
public:
    PlanioFileHandle() = default;
    PlanioFileHandle(NativeHandle<detail::PlanioFamily> handle,
                     std::vector<std::uint64_t> window_values)
        : handle_(std::move(handle)), window_values_(std::move(window_values)) {}
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
    void* get() const noexcept { return handle_.get(); }
    void reset() noexcept { handle_.reset(); window_values_.clear(); }
    // floats window index yields; none for an index beyond the plan
    std::optional<std::uint64_t> window_values(std::size_t index) const noexcept;

private:
    NativeHandle<detail::PlanioFamily> handle_;
    std::vector<std::uint64_t> window_values_;
};

// Synchronous reader. A read of data_value_count_src stored units writes
// their floats (four per unit for packed 18-bit data) and returns the first
// data_value_count (default: data_value_count_src) values of the destination.
// Failed reads throw OstrelaLibError. Before anything is read,
// std::invalid_argument is thrown when data_value_count is below what the
// library writes or out is shorter than data_value_count.
IoFileHandle io_file_open(const std::filesystem::path& path, std::uint8_t value_size,
                          std::uint8_t value_type);
std::span<float> io_file_read(IoFileHandle& handle, std::uint64_t file_pos,
                              std::size_t data_value_count_src, std::span<float> out,
                              std::optional<std::size_t> data_value_count = {});
std::vector<float> io_file_read(IoFileHandle& handle, std::uint64_t file_pos,
                                std::size_t data_value_count_src,
                                std::optional<std::size_t> data_value_count = {});
void io_file_close(IoFileHandle& handle);

// Streaming reader for contiguous forward reads: buffer_count buffers of
// prefetch_value_count stored units, read-ahead from file_pos. Seek only
// before a read that does not follow on from the previous one.
AsyncioFileHandle asyncio_file_open(const std::filesystem::path& path, std::uint64_t file_pos,
                                    std::uint8_t value_size_src, std::uint8_t value_type,
                                    std::size_t prefetch_value_count,
                                    unsigned buffer_count = 2);
std::span<float> asyncio_file_read(AsyncioFileHandle& handle, std::uint64_t file_pos,
                                   std::size_t data_value_count_src, std::span<float> out,
                                   std::optional<std::size_t> data_value_count = {});
std::vector<float> asyncio_file_read(AsyncioFileHandle& handle, std::uint64_t file_pos,
                                     std::size_t data_value_count_src,
                                     std::optional<std::size_t> data_value_count = {});
void asyncio_file_seek(AsyncioFileHandle& handle, std::uint64_t file_pos);
void asyncio_file_close(AsyncioFileHandle& handle);

// Plan-driven reader: depth windows kept in flight; windows read by index,
// best in ascending order. data_value_count is what the window yields.
PlanioFileHandle planio_file_open(const std::filesystem::path& path, std::uint8_t value_size,
                                  std::uint8_t value_type, std::span<const PlanWindow> plan,
                                  unsigned depth);
std::span<float> planio_file_read(PlanioFileHandle& handle, std::size_t index,
                                  std::size_t data_value_count, std::span<float> out);
std::vector<float> planio_file_read(PlanioFileHandle& handle, std::size_t index,
                                    std::size_t data_value_count);
void planio_file_close(PlanioFileHandle& handle);

// Loop state of the phase-locked loops: phase in half turns, freq in half
// turns per sample, phase_difference in radians.
struct PllState {
    double freq = 0;
    double phase = 0;
    double phase_difference = 0;
};

struct PllResult {
    double freq = 0;
    double phase = 0;
    double phase_difference = 0;
    double freq_avg = 0;  // mean freq over the block
};

// Mixer oscillator (unit magnitude in normal use).
struct Oscillator {
    double osc_real = 1;
    double osc_imag = 0;
};

// Synchronous-AM carrier loop; rewrites complex_data in place with a locked
// unit carrier added (at zero frequency when fshift != 0).
PllResult pll_core(std::span<std::complex<double>> complex_data, double bandwidth, double beta,
                   double freq, double phase, double phase_difference, int fshift);

// The same loop with beta = sqrt(bw), following only: complex_data is read,
// complex_vco (at least as long) receives the oscillator's unit phasors.
PllState pll_core_passive(std::span<const std::complex<double>> complex_data, double bw,
                          double freq, double phase, double phase_difference,
                          std::span<std::complex<double>> complex_vco);

// Mix in place by an oscillator advancing frequency radians per sample.
// mixer32 keeps the oscillator in float32 (rounded on the way in).
Oscillator mixer32(std::span<std::complex<float>> complex_data, double frequency,
                   double osc_real, double osc_imag);
Oscillator mixer64(std::span<std::complex<double>> complex_data, double frequency,
                   double osc_real, double osc_imag);

// Sign of every sample (0 or 1) that splits two co-channel FM stations,
// searched over 2^bits states. Candidate arrays equally long, predictors
// equally long; a refusal of the library throws std::bad_alloc whose what()
// is "fm_split_sequence".
std::vector<std::uint8_t> fm_split_sequence(std::span<const double> p0,
                                            std::span<const double> p1,
                                            std::span<const double> q0,
                                            std::span<const double> q1,
                                            std::span<const double> c1,
                                            std::span<const double> c2, double w1, double w2,
                                            int bits = 2);

}  // namespace ostrela_lib
