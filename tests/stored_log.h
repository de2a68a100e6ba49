// A log stored in a test's logbook and stored again changed, each save
// waited for.
#pragma once

#include "logbook/logbook_container.h"

#include <functional>
#include <string>

namespace stored_log {

// A log of the channel, date and station, with what `more` sets, stored:
// the record stored.
inline logbook_container::EntryPtr added(logbook_container::LogbookContainer& book, double khz,
                                         log_entry::DateTime date, const std::string& station,
                                         const std::function<void(log_entry::LogEntry&)>& more = {})
{
    log_entry::LogEntry log;
    log.frequency_khz = khz;
    log.date = date;
    log.station = station;
    if (more)
        more(log);
    return book.add_log_entry(std::move(log));
}

// The stored log changed by `change` and stored again: the record stored.
inline logbook_container::EntryPtr changed(logbook_container::LogbookContainer& book,
                                           const logbook_container::EntryPtr& stored,
                                           const std::function<void(log_entry::LogEntry&)>& change)
{
    log_entry::LogEntry log = *stored;
    change(log);
    return book.update_log_entry(std::move(log));
}

} // namespace stored_log
