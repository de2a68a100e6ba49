// A log changed by two editors at once: each editor keeps what the log held
// when it opened it (a digest of each stored field), and its save is a
// patch of what it changed since, applied field by field to the log as it
// is now. A field both changed, each to its own value, is a clash the
// editor's user is asked about; it is never written over in silence.
#pragma once

#include "logbook/log_entry.h"

#include <map>
#include <string>
#include <vector>

namespace log_merge {

using log_entry::LogEntry;

// Field (the file's member name) -> digest of its value, as an editor found
// it at its open. A field missing from it counts as changed by everyone.
using Digests = std::map<std::string, std::string>;

// The digests of the log's stored fields.
Digests digests(const LogEntry& log);

// A field the editor changed while the log changed it to another value.
struct Clash {
    std::string field;   // the file's member name
    std::string label;   // as the editors name it: "Details (public)"
    std::string theirs;  // the value now, as text
    std::string mine;    // the editor's value, as text
};

struct Merged {
    LogEntry entry;               // the log now with the editor's changes; current's id
    std::vector<Clash> clashes;   // none: entry can be stored
};

// `edited` (what the editor saves) applied to `current` field by field:
// a field whose edited value is the one in `base` is current's; one whose
// current value is the base's (or the edited one) is the edited one; any
// other is a clash.
Merged merge(const Digests& base, const LogEntry& edited, const LogEntry& current);

// The base with these fields taken as the edited log holds them: an editor
// that does not hold them (the page's editor: the channel, the RX QTH, the
// signal, the upload list) leaves them to the log as it is when saved.
Digests left_alone(Digests base, const LogEntry& edited, const std::vector<std::string>& fields);

// The answers to clashes, as a new base to save with: the editor's values
// written over the others (overwriting), or the others kept (keeping).
Digests overwriting(Digests base, const std::vector<Clash>& clashes, const LogEntry& current);
Digests keeping(Digests base, const std::vector<Clash>& clashes, const LogEntry& edited);

// The question's text: which fields changed meanwhile, with the values
// they hold now and the editor's own, each on one line and shortened.
std::string clash_text(const std::vector<Clash>& clashes);

} // namespace log_merge
