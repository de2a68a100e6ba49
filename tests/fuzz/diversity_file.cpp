// A carrier view's diversity data file: the input is the file's bytes. What
// can be read is read without a crash, and a row appended where the file
// ends reads back after the rows it had; a damaged file takes no row and
// stays as it was.
#include "fuzz_support.h"

#include "analysis/cv_diversity_store.h"

#include <complex>
#include <iterator>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cv_diversity_store;
    const std::filesystem::path path = fuzz::scratch() / "view.orcd";
    fuzz::write_file(path, fuzz::text(data, size));

    DiversityFile file(path.string());
    if (!file.width() && file.size() != 0)
        __builtin_trap();
    std::vector<Payload> before;
    try {
        before = file.payloads(0, file.size());
        const Rows rows = file.read(0, file.size());
        if (rows.rows != file.size())
            __builtin_trap();
    } catch (const std::invalid_argument&) {  // a payload of another width
    } catch (const std::runtime_error&) {  // not a Zstandard frame
    }
    if (file.width().value_or(0) > 4096)
        return 0;

    const std::size_t width = file.width().value_or(3);
    const std::vector<std::complex<float>> a(width, {1.0f, 2.0f}), b(width, {0.5f, -1.0f});
    const std::vector<Payload> row{encode_row(a, b, 16)};
    const std::vector<double> offset{1.5};
    if (file.damaged()) {
        if (file.width() || file.append(0, row, offset, width))
            __builtin_trap();
        std::ifstream in(path, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != fuzz::text(data, size))
            __builtin_trap();
        return 0;
    }
    if (!file.append(file.size(), row, offset, width))
        __builtin_trap();
    const DiversityFile again(path.string());
    if (again.size() != file.size() || again.payloads(again.size() - 1, again.size()) != row ||
        again.payloads(0, before.size()) != before)
        __builtin_trap();
    return 0;
}
