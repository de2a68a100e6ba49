// Importing another logbook: the input is the other file's bytes, merged in
// "sync" mode into a logbook of three logs, with a recordings folder beside
// it. The own logbook always loads again and keeps its logs; a refused file
// leaves both files as they were; an accepted one counts every log it holds
// as added, duplicate or update and is written back whole; recordings land
// only in the own recordings folder.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "logbook/logbook_container.h"

#include <set>

namespace {

namespace fs = std::filesystem;
using logbook_container::LogbookContainer;

const char* const OWN = R"([{"date": "2024-03-01 07:05", "frequency_khz": 999.0, "station": "A", "country": "D", )"
                        R"("language": "", "qth": "Home", "recording": "a.wav"}, )"
                        R"({"date": "2024-03-01 07:06", "frequency_khz": 999.0, "station": "B", "country": "D", )"
                        R"("language": "", "qth": "Home"}, )"
                        R"({"date": "2024-03-02 21:00", "frequency_khz": 6070.0, "station": "C", "country": "D", )"
                        R"("language": "", "qth": "Away", "last_modified_date": "2024-03-03 10:00"}])";

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> files_in(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::multiset<logbook_container::EntryKey> keys(const LogbookContainer& book)
{
    std::multiset<logbook_container::EntryKey> out;
    for (const auto& entry : book.snapshot()->entries())
        out.insert(LogbookContainer::_get_entry_key(*entry));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (logbook_container::set_notifier([](const std::string&, const std::string&) {}), true);
    (void)quiet;
    const fs::path home = fuzz::scratch() / ".ostrela", other_folder = fuzz::scratch() / "other";
    fs::remove_all(home);
    fs::remove_all(other_folder);
    const fs::path own = home / "logbook.json", other = other_folder / "logbook.json";
    fuzz::write_file(own, OWN);
    fuzz::write_file(other_folder / "logbook_recordings" / "a.wav", "a");
    fuzz::write_file(other_folder / "logbook_recordings" / "b.wav", "b");
    fuzz::write_file(other_folder / "x.wav", "outside");
    const std::string_view input = fuzz::text(data, size);
    fuzz::write_file(other, input);
    const auto outside_before = files_in(other_folder);

    LogbookContainer book(own);
    const auto own_keys = keys(book);
    const auto stats = book.import_logbook(other, "sync", true);

    LogbookContainer again(own);
    if (!again.get_load_state().first || again.snapshot()->size() != book.snapshot()->size())
        __builtin_trap();
    // no log of the own logbook is lost
    const auto after = keys(again);
    for (const auto& key : own_keys)
        if (after.count(key) < own_keys.count(key))
            __builtin_trap();
    const bool refused = read(other) == input && read(own) == OWN;
    if (refused && stats != logbook_container::ImportStats{})
        __builtin_trap();
    if (!refused) {
        // accepted: every log of the file counted once, both files alike
        const auto document = json_writer::loads(input);
        if (!document.is_array()
            || static_cast<std::size_t>(stats.added_count + stats.duplicate_count + stats.update_count) != document.size()
            || again.snapshot()->size() != own_keys.size() + static_cast<std::size_t>(stats.added_count)
            || read(other) != read(own))
            __builtin_trap();
    }
    // copies only into the own recordings folder, only of the files there
    for (const auto& name : files_in(home / "logbook_recordings"))
        if (name != "a.wav" && name != "b.wav")
            __builtin_trap();
    auto outside_after = files_in(other_folder);
    outside_after.erase("logbook_pre_merge.json");
    if (outside_after != outside_before)
        __builtin_trap();
    return 0;
}
