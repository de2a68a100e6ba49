// The checks of a log's fields and the logbook's recording copies.
#include "base/helpers_dates.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "base/preferences.h"
#include "logbook/log_input.h"
#include "logbook/logbook_container.h"
#include "logbook/logbook_recordings.h"
#include "stations/qth_container.h"
#include "log_fixture.h"
#include "special_files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace li = log_input;
namespace lr = logbook_recordings;
namespace fs = std::filesystem;
using log_entry::LogEntry;

namespace {

// The location with an MWLIST ID. It is the default of Call::rx_qth_uuid, so a Call passes the
// location checks unless a test changes the location, even with send_mwlist set.
constexpr const char* kHomeUuid = "0b6c3f4e-7a52-4d1e-9c3b-2f8a5e6d7c10";
// The location without an MWLIST ID: good enough for a log that stays local, refused once
// send_mwlist is set.
constexpr const char* kClubUuid = "5d2e8f90-1c3b-4a7d-8e6f-9a0b1c2d3e4f";

// A home of its own with two receiving locations, one with an MWLIST ID.
struct Home : log_fixture::Home {
    // The base class writes this JSON to the qth.json under its own HOME after dropping the
    // stores. Declare a Home before the first Call runs, because the UUIDs are looked up among
    // these two locations and the name found there ends up in Validated::qth.
    Home()
        : log_fixture::Home(std::string(R"([{"uuid": ")") + kHomeUuid + R"(", "name": "Home", "mwlist_id": "77"}, )" +
                            R"({"uuid": ")" + kClubUuid + R"(", "name": "Club"}])")
    {
    }
};

// The two texts a new log can't do without: an empty date and a blank station are both refused.
// The other fields keep their defaults, which pass.
li::LogTexts texts()
{
    li::LogTexts t;
    t.date = "2024-03-05 09:30";
    t.station = "Radio X";
    return t;
}

// In the order S, I, N, P, O, so index 0 is "S" and index 3 is "P" in the refusals. A dash is
// accepted as a value; an empty text or "0" is not.
const std::array<std::string, 5> kSinpo = {"5", "4", "-", "4", "3"};

// Holds one value for each argument of validate_log_input, with defaults that pass together under
// a Home. A test changes only what it is about, so a refusal can be traced to that change.
struct Call {
    // The leading colons are needed: inside the struct, plain texts names this member and not the
    // function.
    li::LogTexts texts = ::texts();
    std::array<std::string, 5> sinpo = kSinpo;
    bool viewer_mode = false;
    LogEntry entry;
    std::string recording_text = li::NO_RECORDING_TEXT;
    std::optional<fs::path> recording_fullpath;
    bool recording_changed = false;
    std::optional<fs::path> recording_path;
    std::optional<std::string> rx_qth_uuid = std::string(kHomeUuid);
    bool send_mwlist = false;
    bool send_offset = false;
    bool override_details_limit = false;

    // Leaves the Call as it is, so a test can change one member and run it again. Exceptions pass
    // through, which the tests of DetailsTooLong rely on.
    li::Validated run() const
    {
        return li::validate_log_input(texts, sinpo, viewer_mode, entry, recording_text, recording_fullpath,
                                      recording_changed, recording_path, rx_qth_uuid, send_mwlist, send_offset,
                                      override_details_limit);
    }
    // The refusal as "title: message", or "" when the fields pass.
    std::string refusal() const
    {
        // Turns just LogInputError into text. An exception of an unrelated type leaves this method
        // and fails the test instead of looking like a refusal.
        try {
            run();
        } catch (const li::LogInputError& e) {
            return e.title + ": " + e.message;
        }
        return "";
    }
};

TEST(LogInput, FieldsAreTrimmedConvertedAndJoined)
{
    Home home;
    Call call;
    call.texts.station = "  WABC New York \t";
    // Trimmed and put in upper case before the lookup, so " d " becomes "D", which the fixture's
    // country list holds.
    call.texts.itu_country = " d ";
    call.texts.location = " Berlin ";
    // A no-break space in front and an ideographic space behind: trimming covers Unicode blanks,
    // not just ASCII ones.
    call.texts.details = "\u00A0nice\u3000";
    call.texts.snr = " 12 ";
    // Given without blanks on purpose, because the language code is compared untrimmed: "ger "
    // would be refused.
    call.texts.lang_iso639_2 = "ger";
    const li::Validated v = call.run();
    EXPECT_EQ(v.station, "WABC New York");
    EXPECT_EQ(v.itu_country, "D");
    EXPECT_EQ(v.location, "Berlin");
    EXPECT_EQ(v.details, "nice");
    EXPECT_EQ(v.snr, "12");
    // The five parts are joined in order, and the dash keeps its place: 5, 4, -, 4, 3 gives
    // "54-43".
    EXPECT_EQ(v.sinpo, "54-43");
    EXPECT_EQ(v.qth, "Home");
    EXPECT_EQ(v.recording, "");
    EXPECT_EQ(helpers::date_to_string_m(v.date), "2024-03-05 09:30");

    LogEntry entry;
    // Filled beforehand so that the check below notices a list that was cleared as well as one
    // that was added to.
    entry.upload = {"OTHER"};
    li::apply_validated_input(entry, v, {});
    EXPECT_EQ(entry.station, "WABC New York");
    EXPECT_EQ(entry.sinpo, "54-43");
    EXPECT_EQ(entry.qth, "Home");
    EXPECT_EQ(entry.upload, std::vector<std::string>{"OTHER"});  // MWLIST only after an accepted post
}

// A stored log's texts that come back as they were loaded are kept byte for
// byte, line breaks and blanks at their ends too; one that was changed is
// trimmed, and a new log's always are.
TEST(LogInput, AStoredLogKeepsTheTextsLeftAsTheyWere)
{
    Home home;
    Call call;
    // Marks the log as stored. Only then are the texts compared with those in entry to decide
    // between keeping and trimming.
    call.viewer_mode = true;
    call.entry.station = "Radio\r\nX ";
    call.entry.location = "\nBerlin";
    call.entry.language = "German\n";
    call.entry.details = " fading\x01\n";
    call.entry.details2 = "\x85 mine\r";
    call.texts.station = call.entry.station;
    call.texts.location = *call.entry.location;
    call.texts.language = call.entry.language;
    call.texts.details = call.entry.details;
    // Differs from the stored "\x85 mine\r", so it counts as changed and is trimmed to "mine",
    // while the four texts copied above stay untouched.
    call.texts.details2 = " mine\r ";
    li::Validated v = call.run();
    EXPECT_EQ(v.station, "Radio\r\nX ");
    EXPECT_EQ(v.location, "\nBerlin");
    EXPECT_EQ(v.language, "German\n");
    EXPECT_EQ(v.details, " fading\x01\n");
    EXPECT_EQ(v.details2, "mine");
    // The same texts as a new log: that they equal the entry no longer matters. Only the ends are
    // trimmed, so the line break inside "Radio\r\nX" stays, and so does the control character
    // \x01, which is no blank.
    call.viewer_mode = false;
    v = call.run();
    EXPECT_EQ(v.station, "Radio\r\nX");
    EXPECT_EQ(v.location, "Berlin");
    EXPECT_EQ(v.details, "fading\x01");
}

TEST(LogInput, FirstFieldThatCannotBeUsedIsRefused)
{
    Home home;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(Call&);
        const char* refusal;
    };
    // Apart from the last, each case spoils a Call that would otherwise pass. Some expectations
    // look odd but are exact: "nan" and "-inf" are refused although number parsers commonly take
    // them, " xyz " is quoted as it was looked up, trimmed and in upper case, and the empty SINPO
    // value leaves two blanks in its message. A UUID that no location has gets the same refusal as
    // none at all.
    const Case cases[] = {
        {"date", [](Call& c) { c.texts.date = "2024-13-05 09:30"; }, "Error: Illegal value in date field"},
        {"exact", [](Call& c) { c.texts.frequency_khz_exact = "6070,5"; },
         "Error: Illegal value in exact frequency field"},
        {"exact nan", [](Call& c) { c.texts.frequency_khz_exact = "nan"; },
         "Error: Illegal value in exact frequency field"},
        {"exact inf", [](Call& c) { c.texts.frequency_khz_exact = "-inf"; },
         "Error: Illegal value in exact frequency field"},
        {"station", [](Call& c) { c.texts.station = " \t "; }, "Error: Station name is required"},
        {"country", [](Call& c) { c.texts.itu_country = " xyz "; }, "Error: Unknown ITU country code \"XYZ\""},
        {"language untrimmed", [](Call& c) { c.texts.lang_iso639_2 = "ger "; },
         "Error: Unknown ISO 639-2 alpha-3t language code \"ger \""},
        {"snr real", [](Call& c) { c.texts.snr = "12.5"; }, "Error: SNR must be a number"},
        {"snr sign", [](Call& c) { c.texts.snr = "-3"; }, "Error: SNR must be a number"},
        {"sinpo empty", [](Call& c) { c.sinpo[3] = ""; }, "Error: Invalid value  in SINPO field \"P\""},
        {"sinpo zero", [](Call& c) { c.sinpo[0] = "0"; }, "Error: Invalid value 0 in SINPO field \"S\""},
        {"no qth", [](Call& c) { c.rx_qth_uuid.reset(); },
         "Error: You need to select a RX QTH before you can save a log."},
        {"gone qth", [](Call& c) { c.rx_qth_uuid = "9f0e8d7c-6b5a-4948-8372-615041302010"; },
         "Error: You need to select a RX QTH before you can save a log."},
        {"no mwlist id",
         [](Call& c) {
             // Both lines are needed: the club location exists and would do for a log that is not
             // uploaded.
             c.rx_qth_uuid = kClubUuid;
             c.send_mwlist = true;
         },
         "Error: Select a QTH with MWLIST ID when uploading to MWLIST.\nPress F1 for help."},
        // the earlier field wins
        {"date before station",
         [](Call& c) {
             c.texts.date = "";
             c.texts.station = "";
         },
         "Error: Illegal value in date field"},
    };
    for (const auto& c : cases) {
        // A new Call for each case, so that no change carries over into the next one.
        Call call;
        c.change(call);
        EXPECT_EQ(call.refusal(), c.refusal) << c.what;
    }
}

TEST(LogInput, OffsetToBePostedNeedsFourDecimals)
{
    Home home;
    // Exactly one dot with exactly four digits after it passes. Three or five digits are too
    // inaccurate, while no dot or two dots are a wrong format.
    const std::pair<const char*, const char*> cases[] = {
        {"1000.1234", ""},
        {"1000.123", "Upload Offset Error: Offset value too inaccurate (must be 4 decimal places): \"1000.123\""},
        {"1000.12345", "Upload Offset Error: Offset value too inaccurate (must be 4 decimal places): \"1000.12345\""},
        {"1000", "Upload Offset Error: Wrong format: \"1000\""},
        {"1.000.1234", "Upload Offset Error: Wrong format: \"1.000.1234\""},
        {"", "Upload Offset Error: Exact frequency not set."},
    };
    for (const auto& [exact, refusal] : cases) {
        Call call;
        call.texts.frequency_khz_exact = exact;
        call.send_mwlist = call.send_offset = true;
        EXPECT_EQ(call.refusal(), refusal) << exact;
        call.viewer_mode = true;  // a stored log has no offset rule
        // Without the offset rule the general number check remains. "1.000.1234" is no number and
        // now gets that check's message; as a new log it got the offset message, so the offset
        // rule comes first. The other texts are numbers or empty, and an empty exact frequency is
        // allowed.
        EXPECT_EQ(call.refusal(), std::string(exact) == "1.000.1234" ? "Error: Illegal value in exact frequency field"
                                                                      : "")
            << exact;
    }
}

TEST(LogInput, DetailsLongerThanMwlistTakesAskFirst)
{
    Home home;
    Call call;
    call.send_mwlist = true;
    std::string details;
    // Alternates a two-byte and a one-byte character: 136 characters, but 68 * 2 + 68 = 204 bytes.
    // A limit counted in bytes would refuse it.
    for (int i = 0; i < 136; ++i)
        details += i % 2 ? "a" : "\u00E4";  // characters are counted, not bytes
    // With the blanks it is 138 characters, so this passes only if the length is taken after
    // trimming.
    call.texts.details = " " + details + " ";
    EXPECT_NO_THROW(call.run());
    // The 137th character is the first one too many.
    call.texts.details = details + "b";
    EXPECT_THROW(call.run(), li::DetailsTooLong);
    // The override lets the long text through whole; it does not shorten it, as the length of 137
    // shows.
    call.override_details_limit = true;
    EXPECT_EQ(helpers::utf8_length(call.run().details), 137u);
    // Taken back so that the pass below is due to send_mwlist being off and nothing else.
    call.override_details_limit = false;
    call.send_mwlist = false;
    EXPECT_NO_THROW(call.run());
}

TEST(LogInput, StoredLogsKeepTheirRecordingQthAndNeedNoLocation)
{
    Home home;
    Call call;
    call.viewer_mode = true;
    call.rx_qth_uuid.reset();
    // With no location and no exact frequency, either flag would get a new log refused. In viewer
    // mode neither has a say.
    call.send_mwlist = call.send_offset = true;
    call.entry.recording = "old.wav";
    // No such file exists, but while recording_changed is false the text is not looked at and the
    // name comes from entry.recording.
    call.recording_text = "whatever.wav";
    const li::Validated kept = call.run();
    EXPECT_EQ(kept.recording, "old.wav");
    // An unset qth means "leave it alone", which is different from an empty one: applying it below
    // keeps "Stored".
    EXPECT_FALSE(kept.qth.has_value());

    LogEntry entry;
    entry.qth = "Stored";
    li::apply_validated_input(entry, kept, {});
    EXPECT_EQ(entry.qth, "Stored");

    // From here on the text counts and entry.recording does not, so NO_RECORDING_TEXT takes
    // "old.wav" off the log.
    call.recording_changed = true;
    call.recording_text = li::NO_RECORDING_TEXT;
    EXPECT_EQ(call.run().recording, "");
}

TEST(LogInput, RecordingMustBeAnExistingPlainFile)
{
    Home home;
    TempDir recordings;
    std::ofstream(recordings.path() / "rec.wav") << "RIFF";
    fs::create_directories(recordings.path() / "sub");
    std::ofstream(recordings.path() / "sub" / "inner.wav") << "RIFF";
    Call call;
    call.recording_path = recordings.path();
    call.recording_text = " rec.wav ";
    EXPECT_EQ(call.run().recording, "rec.wav");

    // picked with the browser: stored by its file name
    call.recording_fullpath = recordings.path() / "sub" / "inner.wav";
    EXPECT_EQ(call.run().recording, "inner.wav");
    call.recording_fullpath = recordings.path() / "sub" / "gone.wav";
    EXPECT_EQ(call.refusal(), "Error: Recording " + call.recording_fullpath->string() + " does not exist");
    // Must go first, or the picked path would hide the typed names tried below.
    call.recording_fullpath.reset();

    // "sub/inner.wav" does exist, and the last two lead to an existing folder. They are refused
    // all the same, because a typed name must be a plain file name, and the message is the one for
    // a missing file.
    for (const char* name : {"gone.wav", "sub/inner.wav", "../" , ".."}) {
        call.recording_text = name;
        EXPECT_EQ(call.refusal(), "Error: Recording " + (recordings.path() / name).string() + " does not exist")
            << name;
    }
}

// What stands where a recording is named instead of one is told: a device
// or a socket, also behind a link, a folder, a FIFO, and a link to nothing.
TEST(LogInput, ARecordingThatIsNoFileIsToldWhatItIs)
{
    Home home;
    TempDir recordings;
    const fs::path folder = recordings.path();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    // Zeroed, so the path copied in below is followed by a terminating null.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder / "socket.wav").string();
    // sun_path is a fixed, short array. Under a long temporary folder the copy would run past its
    // end, so the test stops here; "less than" keeps one byte for the null.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding is what creates the socket's file in the folder.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    fs::create_symlink(folder / "socket.wav", folder / "to_socket.wav");
    fs::create_symlink("/dev/null", folder / "to_device.wav");
    fs::create_directory(folder / "sub.wav");
    // Opening a FIFO for reading normally waits for a writer, so a check that simply opened the
    // recording could hang here.
    special_files::make(special_files::Kind::fifo, folder / "fifo.wav");
    fs::create_symlink(folder / "nowhere.wav", folder / "to_nothing.wav");
    // "is" tells what stands at the path itself, "leads to" what a link ends at. The link to
    // nothing counts as missing, because the link is followed.
    const struct {
        const char* name;
        std::string told;
    } cases[] = {
        {"socket.wav", "is a socket, not a regular file"},
        {"to_socket.wav", "leads to a socket, not a regular file"},
        {"to_device.wav", "leads to a device, not a regular file"},
        {"sub.wav", "is a folder, not a regular file"},
        {"fifo.wav", "is a FIFO, not a regular file"},
        {"to_nothing.wav", "does not exist"},
    };
    for (const auto& c : cases) {
        const std::string refusal = "Error: Recording " + (folder / c.name).string() + " " + c.told;
        Call typed;
        typed.recording_path = folder;
        typed.recording_text = c.name;
        EXPECT_EQ(typed.refusal(), refusal);
        // Takes the other way in, by full path and without a recording_path. Both ways must give
        // the same words.
        Call picked;
        picked.recording_text = c.name;
        picked.recording_fullpath = folder / c.name;
        EXPECT_EQ(picked.refusal(), refusal);
    }
    ::close(listening);
}

TEST(LogInput, PhasingText)
{
    using Json = json_value::Json;
    EXPECT_EQ(li::phasing_text(std::nullopt), "");
    // A balance given as text is shown alone; the phase of 10 is left out.
    EXPECT_EQ(li::phasing_text(Json::parse(R"({"balance": "B", "phase": 10})")), "Bal=B");
    EXPECT_EQ(li::phasing_text(Json::parse(R"({"balance": 0.5, "phase": 45})")), "0.50 @ 45\u00B0");
    // The balance is rounded to two decimals, and 0.125, exactly halfway in binary, goes to the
    // even digit: 0.12. The phase keeps its own decimals.
    EXPECT_EQ(li::phasing_text(Json::parse(R"({"balance": 0.125, "phase": 12.75})")), "0.12 @ 12.75\u00B0");
}

// ---- the recordings folder

TEST(LogbookRecordings, PlainFileNamesOnly)
{
    for (const char* name : {"rec.wav", "a b.flac", ".hidden"})
        EXPECT_TRUE(logbook_container::plain_file_name(name)) << name;
    // Separators and drive prefixes of Windows are refused on every platform, so a name can't
    // change its meaning when a logbook moves.
    for (const char* name : {"", ".", "..", "../logbook.json", "a/b", "a\\b", "C:x.wav", "/abs.wav"})
        EXPECT_FALSE(logbook_container::plain_file_name(name)) << name;
    // The explicit length of 3 keeps the null inside the name; as a plain literal it would end
    // after "a".
    EXPECT_FALSE(logbook_container::plain_file_name(std::string_view("a\0b", 3)));
}

TEST(LogbookRecordings, UnusedCopiesAreFoundAndDeleted)
{
    Home home;
    // a logbook of logs naming these recordings
    const auto naming = [](std::initializer_list<const char*> recordings) {
        std::vector<logbook_container::EntryPtr> logs;
        for (const char* recording : recordings) {
            auto log = std::make_shared<LogEntry>();
            log->recording = recording;
            logs.push_back(log);
        }
        return logbook_container::Snapshot(logs);
    };
    // Only the path is made here. The file itself is written further down, so the first checks run
    // without it.
    const fs::path copy = lr::logbook_recording_path("shared.wav");
    EXPECT_EQ(copy, osapi_directories::get_logbook_recordings_path() / "shared.wav");

    EXPECT_EQ(lr::unused_recording_file(naming({"shared.wav", "shared.wav"}), ""), std::nullopt);
    // the other log needs it
    EXPECT_EQ(lr::unused_recording_file(naming({"shared.wav", "shared.wav"}), "shared.wav", 1), std::nullopt);
    EXPECT_EQ(lr::unused_recording_file(naming({"shared.wav", ""}), "shared.wav", 1), std::nullopt);  // no file there
    std::ofstream(copy) << "RIFF";
    // The last argument is how many of the logs naming the recording may be disregarded. One log
    // names it and one is allowed, so the copy is unused. With 0 allowed that log still needs it,
    // and with two logs naming it an allowance of 1 is not enough.
    EXPECT_EQ(lr::unused_recording_file(naming({"shared.wav", ""}), "shared.wav", 1), copy);
    EXPECT_EQ(lr::unused_recording_file(naming({"shared.wav", ""}), "shared.wav", 0), std::nullopt);
    EXPECT_EQ(lr::unused_recording_file(naming({"", ""}), "shared.wav", 0), copy);

    // a hand-edited name reaching out of the folder is never a copy
    std::ofstream(osapi_directories::get_logbook_recordings_path().parent_path() / "logbook.json") << "[]";
    // The file exists and its one log is disregarded, so the name alone is what keeps it from
    // being offered for deletion.
    EXPECT_EQ(lr::unused_recording_file(naming({"../logbook.json", ""}), "../logbook.json", 1), std::nullopt);

    lr::delete_recording_file(copy);
    EXPECT_FALSE(fs::exists(copy));
    lr::delete_recording_file(copy);  // already gone: only the debug line
}

} // namespace
