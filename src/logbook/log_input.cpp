/*
 * Checks the texts of a log editor and converts them into a Validated, which a separate step
 * copies into the log entry. The check leaves by exception at the first text it refuses and takes
 * the entry as const, so a refused save has changed nothing in it. Stored logs and new ones share
 * the field checks; the rules for the receiving location and the uploads follow only for new ones.
 * Country, language and QTH containers are asked for known values. The remaining functions work on
 * their own: they decide on MWLIST posting, read a typed channel and format phasing.
 */
#include "logbook/log_input.h"

#include "base/file_access.h"
#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "logbook/logbook_container.h"
#include "stations/country_container.h"
#include "stations/language_container.h"
#include "stations/qth_container.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace log_input {

namespace {

std::string stripped(std::string_view text) { return std::string(helpers::unicode_trim(text)); }

// A stored log's text left as it was stays so byte for byte, blanks and
// line breaks at its ends too; a text typed is trimmed.
std::string kept_or_stripped(bool viewer_mode, const std::string& typed, const std::string& stored)
{
    // The comparison is made before trimming, so changing one character of a stored text also
    // trims its ends.
    return viewer_mode && typed == stored ? stored : stripped(typed);
}

[[noreturn]] void refuse(const std::string& message, const std::string& title = "Error")
{
    throw LogInputError(title, message);
}

// Why an exact frequency cannot be posted as an offset, or none.
std::optional<std::string> offset_refusal(const std::string& exact)
{
    // The tests run from coarse to fine, so the message names the first thing missing: any text,
    // then exactly one point, then four characters after it. "9420.0013" passes, "9420.001" is
    // refused. Characters are counted here, not digits; whether the text is a number is decided in
    // validate_log_input.
    if (exact.empty())
        return "Exact frequency not set.";
    const auto point = exact.find('.');
    if (point == std::string::npos || exact.find('.', point + 1) != std::string::npos)
        return "Wrong format: " + user_text::quoted(exact);
    if (helpers::utf8_length(std::string_view(exact).substr(point + 1)) != 4)
        return "Offset value too inaccurate (must be 4 decimal places): " + user_text::quoted(exact);
    return std::nullopt;
}

bool digits_only(const std::string& text)
{
    // True for an empty text as well, so a caller for whom empty matters has to test that first.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The refusal of a recording that is no regular file: what stands at the
// path instead (through a link: what it leads to), or that nothing does.
[[noreturn]] void refuse_recording(const fs::path& file)
{
    const std::string shown = "Recording " + user_text::isolated(file.string());
    struct stat found {}, own {};
    // stat follows links, so a link whose target is gone also ends here as not existing.
    if (file.empty() || ::stat(file.c_str(), &found) != 0)
        refuse(shown + " does not exist");
    const std::string kind(file_access::kind_name(file_access::kind_of(found.st_mode)));
    // lstat looks at the link itself while found describes its target, so kind names what the link
    // leads to.
    if (::lstat(file.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
        refuse(shown + " leads to " + kind + ", not a regular file");
    refuse(shown + " is " + kind + ", not a regular file");
}

// The result is a bare file name, found in one of two ways: a label is looked up in the recording
// folder, a picked file is checked at its full path. An untouched recording of a stored log
// returns before the disk is asked, so that log can still be saved after its file has gone.
std::string checked_recording(bool viewer_mode, const LogEntry& log_entry, const std::string& recording_text,
                              const std::optional<fs::path>& recording_fullpath, bool recording_changed,
                              const std::optional<fs::path>& recording_path)
{
    if (viewer_mode && !recording_changed)
        return log_entry.recording;
    const std::string label = stripped(recording_text);
    if (label.empty() || label == NO_RECORDING_TEXT)
        return "";
    // With an error code is_regular_file returns false instead of throwing, so a path that cannot
    // be read also becomes a refusal.
    std::error_code ignored;
    if (!recording_fullpath) {
        // Without a recording folder this is the label alone, which then serves only for the
        // message.
        const fs::path file = recording_path.value_or(fs::path()) / label;
        if (!recording_path || !logbook_container::plain_file_name(label))
            refuse("Recording " + user_text::isolated(file.string()) + " does not exist");
        if (!fs::is_regular_file(file, ignored))
            refuse_recording(file);
        return label;
    }
    // The folder of the picked file is dropped: "/tmp/a.wav" gives "a.wav".
    const std::string name = recording_fullpath->filename().string();
    if (!logbook_container::plain_file_name(name))
        refuse("Recording " + user_text::isolated(recording_fullpath->string()) + " does not exist");
    if (!fs::is_regular_file(*recording_fullpath, ignored))
        refuse_recording(*recording_fullpath);
    return name;
}

} // namespace

// The order of the checks decides which message is shown when several fields are wrong.
Validated validate_log_input(const LogTexts& texts, const std::array<std::string, 5>& sinpo, bool viewer_mode,
                             const LogEntry& log_entry, const std::string& recording_text,
                             const std::optional<fs::path>& recording_fullpath, bool recording_changed,
                             const std::optional<fs::path>& recording_path,
                             const std::optional<std::string>& rx_qth_uuid, bool send_mwlist, bool send_offset,
                             bool override_details_limit)
{
    Validated v;
    try {
        v.date = helpers::string_to_date_m(texts.date);
    } catch (const std::exception&) {
        // LogInputError is itself a std::exception, so a refusal thrown inside the try block would
        // be caught there and lose its own message.
        refuse("Illegal value in date field");
    }

    v.frequency_khz_exact = texts.frequency_khz_exact;
    if (!v.frequency_khz_exact.empty()) {
        const auto khz = helpers::to_real(v.frequency_khz_exact);
        // Infinite and not-a-number values are refused like unreadable text.
        if (!khz || !std::isfinite(*khz)) {
            // with the offset to be posted, its rule's words say what is wrong
            if (send_offset && !viewer_mode)
                if (auto why = offset_refusal(v.frequency_khz_exact))
                    refuse(*why, "Upload Offset Error");
            // Also reached with the offset to be posted when its rule finds no fault: "9420.abcd"
            // has one point and four characters after it, but is no number.
            refuse("Illegal value in exact frequency field");
        }
    }

    v.station = kept_or_stripped(viewer_mode, texts.station, log_entry.station);
    // Trimmed again for the test, because a stored name of blanks only is kept as it was and would
    // not count as empty.
    if (stripped(v.station).empty())
        refuse("Station name is required");
    v.location = kept_or_stripped(viewer_mode, texts.location, log_entry.location.value_or(""));

    // Raised to upper case before the lookup, so "aut" is looked up and saved as "AUT".
    v.itu_country = helpers::unicode_upper(stripped(texts.itu_country));
    if (!v.itu_country.empty() && !country_container::get_entry(v.itu_country))
        refuse("Unknown ITU country code " + user_text::quoted(v.itu_country));

    v.language = kept_or_stripped(viewer_mode, texts.language, log_entry.language);
    v.lang_iso639_2 = texts.lang_iso639_2;
    if (!v.lang_iso639_2.empty() && !language_container::get_entry(v.lang_iso639_2))
        refuse("Unknown ISO 639-2 alpha-3t language code " + user_text::quoted(v.lang_iso639_2));

    v.details = kept_or_stripped(viewer_mode, texts.details, log_entry.details);
    v.details2 = kept_or_stripped(viewer_mode, texts.details2, log_entry.details2);

    v.snr = stripped(texts.snr);
    // A sign or a decimal point is refused too: "15" passes, "-3" does not.
    if (!v.snr.empty() && !digits_only(v.snr))
        refuse("SNR must be a number");

    v.recording = checked_recording(viewer_mode, log_entry, recording_text, recording_fullpath, recording_changed,
                                    recording_path);

    static constexpr const char* letters = "SINPO";
    for (std::size_t i = 0; i < sinpo.size(); ++i) {
        // The value sought is a std::string, so the texts are compared and not the pointers. Five
        // accepted values such as 4, 5, -, 3, 4 join to "45-34".
        if (std::find(SINPO_VALUES.begin(), SINPO_VALUES.end(), sinpo[i]) == SINPO_VALUES.end())
            refuse("Invalid value " + user_text::isolated(sinpo[i]) + " in SINPO field \"" + letters[i] + "\"");
        v.sinpo += sinpo[i];
    }

    // A stored log ends here with qth unset, which apply_validated_input relies on to leave the
    // entry's location alone.
    if (viewer_mode)
        return v;

    const qth_container::QthEntry* qth = nullptr;
    if (rx_qth_uuid && !rx_qth_uuid->empty())
        qth = qth_container::get_qth_container().get_entry(*rx_qth_uuid);
    // An identifier the container does not know gets the same refusal as none selected.
    if (!qth)
        refuse(NO_RX_QTH_TEXT);
    v.qth = qth->name;

    if (send_mwlist) {
        // Characters count, not bytes: 136 pass, 137 throw. The separate exception type lets a
        // caller ask its user and call again with override_details_limit set.
        if (helpers::utf8_length(v.details) > MWLIST_DETAILS_LIMIT && !override_details_limit)
            throw DetailsTooLong();
        if (qth->mwlist_id.empty())
            refuse("Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help.");
    }
    // The text is empty or a finite number by now, so this adds the demand that it is set and has
    // four decimals.
    if (send_offset)
        if (auto why = offset_refusal(v.frequency_khz_exact))
            refuse(*why, "Upload Offset Error");
    return v;
}

void apply_validated_input(LogEntry& log_entry, const Validated& validated,
                           const std::vector<log_entry::Resource>& resources)
{
    log_entry.date = validated.date;
    log_entry.frequency_khz_exact = validated.frequency_khz_exact;
    log_entry.station = validated.station;
    log_entry.location = validated.location;
    log_entry.itu_country = validated.itu_country;
    log_entry.language = validated.language;
    log_entry.lang_iso639_2 = validated.lang_iso639_2;
    log_entry.details = validated.details;
    log_entry.details2 = validated.details2;
    log_entry.snr = validated.snr;
    log_entry.recording = validated.recording;
    log_entry.sinpo = validated.sinpo;
    // Without a value the entry keeps the location it has.
    if (validated.qth)
        log_entry.qth = *validated.qth;
    log_entry.resources = resources;
}

bool mwlist_allowed(const LogEntry& log_entry, bool viewer_mode)
{
    // A preference that is not text counts as missing, just like an empty one.
    const auto credential = [](const char* key) {
        const auto value = preferences::get_pref("credentials_mwlist", key);
        return value.is_string() && !value.get<std::string>().empty();
    };
    // Both ends of the range are included, so 153 and 29999 pass while 29999.5 does not.
    const double khz = log_entry.frequency_khz;
    const auto& id = log_entry.fmlist_id;
    return id && !id->empty() && *id != "0" && credential("email") && credential("omid") && !viewer_mode &&
           khz >= 153 && khz <= 29999;
}

const char* mwlist_switch_preference(double frequency_khz)
{
    // The second name also covers channels below 153 kHz, which mwlist_allowed refuses anyway.
    return frequency_khz >= 153 && frequency_khz <= 1710 ? "enable_mwlist_upload" : "enable_mwlist_upload_sw";
}

std::optional<helpers::FrequencyKhz> manual_frequency(std::string_view text)
{
    const auto value = helpers::to_real(text);
    // The value is checked as typed, before any rounding.
    if (!value || !logbook_container::valid_frequency(*value))
        return std::nullopt;
    // The form of the text picks the type: "9420" becomes a whole number, "9420.0" stays a real
    // one.
    if (digits_only(std::string(text)))
        return static_cast<long long>(*value);
    // Rounds to whole hertz: 1234.5678 becomes 1234567.8, then 1234568, then 1234.568.
    return std::round(*value * 1000) / 1000;
}

std::string phasing_text(const std::optional<json_value::Json>& phasing)
{
    if (!phasing || !phasing->is_object())
        return "";
    const auto balance = phasing->find("balance");
    const auto phase = phasing->find("phase");
    // Balance "A" or "B" stands alone, and a phase held beside it is not shown.
    if (balance != phasing->end() && balance->is_string() &&
        (balance->get<std::string>() == "A" || balance->get<std::string>() == "B"))
        return "Bal=" + balance->get<std::string>();
    // Stays empty when the balance is missing or neither number nor text, so the result then
    // starts with " @ ".
    std::string balance_text;
    if (balance != phasing->end() && balance->is_number())
        balance_text = fmt::format("{:.2f}", balance->get<double>());
    else if (balance != phasing->end() && balance->is_string())
        balance_text = balance->get<std::string>();
    // The end test has to come first, since phase may only be dereferenced when found. Text is
    // taken as it is, because dumps would put quotes around it.
    const std::string phase_text =
        phase == phasing->end() ? "" : phase->is_string() ? phase->get<std::string>() : json_writer::dumps(*phase);
    return balance_text + " @ " + phase_text + "\u00B0";
}

} // namespace log_input
