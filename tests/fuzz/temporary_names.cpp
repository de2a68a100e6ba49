// Names met in a store's folder as the sweep of leftovers reads them: any
// bytes are judged without a fault, only the names the writers give are
// taken for theirs, and a sweep of a folder holding the name removes only
// such a name, never while a writer holds it.
#include "fuzz_support.h"

#include "base/atomic_file.h"
#include "base/json_writer.h"
#include "base/temporary_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name = fuzz::text(data, size);
    const bool theirs = temporary_files::is_temporary_name(name);
    if (theirs && (name.front() != '.' || !name.ends_with(".ostrela-tmp")))
        std::abort();
    // the name a writer gives for any target is taken for that target's
    const std::string given = "." + std::string(name) + ".12.3.ostrela-tmp";
    if (!name.empty() && !temporary_files::is_temporary_name(given, name))
        std::abort();
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        name == "." || name == ".." || name.size() > 200)
        return 0;
    const fs::path folder = fuzz::scratch() / "sweep";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fuzz::write_file(folder / std::string(name), "x");
    const int removed = temporary_files::remove_stale(folder);
    if (removed != (theirs ? 1 : 0) || fs::exists(folder / std::string(name)) == theirs)
        std::abort();
    // a file being written is never taken
    atomic_file::AtomicFile held(folder / "store.json");
    if (temporary_files::remove_stale(folder) != 0)
        std::abort();
    return 0;
}
