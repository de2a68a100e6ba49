/*
 * Merges an editor's log into the log as it is now, field by field, against digests of what the
 * editor found at its open. The FIELDS table drives all of it: each row tells how to read a field
 * for comparing and how to copy it. An editor takes digests at its open and passes them to merge
 * at its save. Clashes are answered by changing the base digests, not the logs, and merging again
 * with the new base.
 */
#include "logbook/log_merge.h"

#include "base/helpers_dates.h"
#include "base/json_writer.h"
#include "base/user_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace log_merge {

namespace {

using Json = json_value::Json;

// One stored field: its value as the file would hold it (an unset location
// and an empty one alike: the editors write every location as a text), and
// how the merge takes it from the editor's log.
struct Field {
    // Key in Digests and in Clash::field; label is only for display.
    const char* name;
    const char* label;
    // What is compared and shown; take copies the member itself, which can hold more than this
    // value.
    Json (*value)(const LogEntry& log);
    void (*take)(LogEntry& to, const LogEntry& from);
};

Json date_value(const std::optional<log_entry::DateTime>& date)
{
    // Two dates that give the same text count as equal.
    return date ? Json(helpers::date_to_string_m(*date)) : Json(nullptr);
}

// A member without a row here is not merged: the result has it from the current log. The row order
// is also the order in which clashes are listed. The size must match the rows, since too few would
// leave zeroed ones whose null functions the loops would call.
const std::array<Field, 18> FIELDS{{
    {"date", "Date", [](const LogEntry& l) { return date_value(l.date); },
     [](LogEntry& t, const LogEntry& f) { t.date = f.date; }},
    {"frequency_khz", "Frequency", [](const LogEntry& l) { return Json(l.frequency_khz); },
     [](LogEntry& t, const LogEntry& f) { t.frequency_khz = f.frequency_khz; }},
    {"station", "Station", [](const LogEntry& l) { return Json(l.station); },
     [](LogEntry& t, const LogEntry& f) { t.station = f.station; }},
    {"country", "Country", [](const LogEntry& l) { return Json(l.itu_country); },
     [](LogEntry& t, const LogEntry& f) { t.itu_country = f.itu_country; }},
    {"language", "Language", [](const LogEntry& l) { return Json(l.language); },
     [](LogEntry& t, const LogEntry& f) { t.language = f.language; }},
    {"qth", "RX QTH", [](const LogEntry& l) { return Json(l.qth); },
     [](LogEntry& t, const LogEntry& f) { t.qth = f.qth; }},
    {"location", "Location", [](const LogEntry& l) { return Json(l.location.value_or("")); },
     [](LogEntry& t, const LogEntry& f) { t.location = f.location; }},
    {"lang_iso639_2", "ISO639-2", [](const LogEntry& l) { return Json(l.lang_iso639_2); },
     [](LogEntry& t, const LogEntry& f) { t.lang_iso639_2 = f.lang_iso639_2; }},
    {"frequency_khz_exact", "Exact Frequency", [](const LogEntry& l) { return Json(l.frequency_khz_exact); },
     [](LogEntry& t, const LogEntry& f) { t.frequency_khz_exact = f.frequency_khz_exact; }},
    {"sinpo", "SINPO", [](const LogEntry& l) { return Json(l.sinpo); },
     [](LogEntry& t, const LogEntry& f) { t.sinpo = f.sinpo; }},
    {"signal", "Signal", [](const LogEntry& l) { return Json(l.signal); },
     [](LogEntry& t, const LogEntry& f) { t.signal = f.signal; }},
    {"snr", "SNR (dB)", [](const LogEntry& l) { return Json(l.snr); },
     [](LogEntry& t, const LogEntry& f) { t.snr = f.snr; }},
    {"details", "Details (public)", [](const LogEntry& l) { return Json(l.details); },
     [](LogEntry& t, const LogEntry& f) { t.details = f.details; }},
    {"details2", "Details (private)", [](const LogEntry& l) { return Json(l.details2); },
     [](LogEntry& t, const LogEntry& f) { t.details2 = f.details2; }},
    {"upload", "Published", [](const LogEntry& l) { return Json(l.upload); },
     [](LogEntry& t, const LogEntry& f) { t.upload = f.upload; }},
    {"recording", "Recording", [](const LogEntry& l) { return Json(l.recording); },
     [](LogEntry& t, const LogEntry& f) { t.recording = f.recording; }},
    {"phasing", "Div", [](const LogEntry& l) { return l.phasing ? *l.phasing : Json(nullptr); },
     [](LogEntry& t, const LogEntry& f) { t.phasing = f.phasing; }},
    {"resources", "Resources",
     [](const LogEntry& l) {
         // Only the names count, in their order, so the same resources in another order are a
         // change. take copies the resources whole.
         Json names = Json::array();
         for (const auto& resource : l.resources)
             names.push_back(resource.name);
         return names;
     },
     [](LogEntry& t, const LogEntry& f) { t.resources = f.resources; }},
}};

std::string digest_of(const Json& value)
{
    // The digest is made over the JSON text, so the type counts too: the number 5 and the text "5"
    // differ.
    const std::string text = json_writer::dumps(value);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    // half of SHA-256: far past any chance of two values of a field meeting
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // 16 bytes give 32 characters; a byte 0xa7 is written as "a7", high half first.
    for (unsigned int i = 0; i < 16; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Text is returned without the quotes and escapes dumps would add.
std::string shown(const Json& value) { return value.is_string() ? value.get<std::string>() : json_writer::dumps(value); }

std::string base_of(const Digests& base, const char* field)
{
    const auto it = base.find(field);
    // An empty text equals no digest, as those have 32 characters, so a field missing from the
    // base is seen as changed on both sides.
    return it == base.end() ? std::string() : it->second;
}

} // namespace

Digests digests(const LogEntry& log)
{
    Digests out;
    for (const Field& field : FIELDS)
        out.emplace(field.name, digest_of(field.value(log)));
    return out;
}

Merged merge(const Digests& base, const LogEntry& edited, const LogEntry& current)
{
    // Starting from the current log means that untouched and clashing fields keep its values
    // without further work.
    Merged merged{current, {}};
    for (const Field& field : FIELDS) {
        const Json mine = field.value(edited);
        const std::string was = base_of(base, field.name), mine_digest = digest_of(mine);
        // The editor did not change this field, so whatever the log holds now stays.
        if (mine_digest == was)
            continue;
        const Json theirs = field.value(current);
        const std::string theirs_digest = digest_of(theirs);
        // Either only the editor changed the field or both arrived at the same value. With base A
        // and edited B, a current A or B gives B, while a current C is a clash and the entry keeps
        // C.
        if (theirs_digest == was || theirs_digest == mine_digest)
            field.take(merged.entry, edited);
        else
            merged.clashes.push_back({field.name, field.label, shown(theirs), shown(mine)});
    }
    return merged;
}

namespace {

// Puts the digest of the given log's value in the base for each clashing field. Which log is given
// decides the next merge: with the current one the field looks changed by the editor only, with
// the edited one it looks untouched by the editor.
Digests answered(Digests base, const std::vector<Clash>& clashes, const LogEntry& log)
{
    for (const Field& field : FIELDS)
        for (const Clash& clash : clashes)
            if (clash.field == field.name)
                base[field.name] = digest_of(field.value(log));
    return base;
}

} // namespace

// With its own value as the base, the editor seems not to have changed the field, so merge skips
// it. Names that are not in FIELDS have no effect.
Digests left_alone(Digests base, const LogEntry& edited, const std::vector<std::string>& fields)
{
    for (const Field& field : FIELDS)
        if (std::find(fields.begin(), fields.end(), field.name) != fields.end())
            base[field.name] = digest_of(field.value(edited));
    return base;
}

// Pass the same current log the clashes were found in. If the field has taken yet another value by
// the next merge, it clashes again instead of being overwritten unseen.
Digests overwriting(Digests base, const std::vector<Clash>& clashes, const LogEntry& current)
{
    return answered(std::move(base), clashes, current);
}

// Other changes of the editor still go in, because only the clashing fields get a new base.
Digests keeping(Digests base, const std::vector<Clash>& clashes, const LogEntry& edited)
{
    return answered(std::move(base), clashes, edited);
}

// Each clash adds a line such as: Station: now "A", here "B". An empty list gives the heading
// alone, so test for clashes first.
std::string clash_text(const std::vector<Clash>& clashes)
{
    std::string text = "This log was changed elsewhere since it was opened here:";
    for (const Clash& clash : clashes)
        text += std::string("\n") + clash.label + ": now \"" + user_text::shortened(clash.theirs, user_text::kListedClusters) +
                "\", here \"" + user_text::shortened(clash.mine, user_text::kListedClusters) + "\"";
    return text;
}

} // namespace log_merge
