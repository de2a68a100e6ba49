// The logbook file: the input is the file's bytes. A file that loads is
// written and loads again to the same entries; one that does not is moved
// aside or left whole, never lost.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "logbook/logbook_container.h"

#include <algorithm>
#include <vector>

namespace {

// The entries' JSON texts, sorted: a save may change the order of equal
// channels, never the entries.
std::vector<std::string> entries_text(const logbook_container::LogbookContainer& book)
{
    std::vector<std::string> texts;
    for (const auto& entry : book.snapshot()->entries())
        texts.push_back(json_writer::dumps(entry->create_json_entry()));
    std::sort(texts.begin(), texts.end());
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (logbook_container::set_notifier([](const std::string&, const std::string&) {}), true);
    (void)quiet;
    const std::filesystem::path folder = fuzz::scratch() / "logbook";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "logbook.json";
    const std::string_view input = fuzz::text(data, size);
    fuzz::write_file(path, input);

    logbook_container::LogbookContainer book(path);
    if (!book.get_load_state().first) {
        // what could not be read is still there, in place or aside
        std::size_t kept = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder))
            kept += file.is_regular_file() && file.file_size() == size;
        if (kept == 0)
            __builtin_trap();
        return 0;
    }
    fuzz::write_file(path, logbook_container::logbook_text(*book.snapshot()));
    logbook_container::LogbookContainer again(path);
    if (!again.get_load_state().first || entries_text(again) != entries_text(book))
        __builtin_trap();
    return 0;
}
