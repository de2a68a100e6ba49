/*
 * Checks the choice of recordings for import: how a header becomes a row text, how a folder is
 * listed whole or in pieces, and how presses and actions change a selection. Listing tests write
 * small synthetic recordings to a temporary folder, while selection tests make FileEntry values in
 * memory and hand them to a Selection. Rows are ordered by start time, and an unreadable file ends
 * up last because its date lies in the year 9999. The first selected row sets the format, and rows
 * of another format cannot join it.
 */
#include "analysis/dialog_import_select.h"
#include "base/helpers_dates.h"

#include "base/import_constants.h"
#include "temp_dir.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace dialog_import_select;
using namespace std::chrono;

namespace {

// Builds a UTC time on a day in March 2024. Fractional seconds are cut to microseconds, fine
// enough to keep 15.1 s apart from 15 s.
UtcTime at(int hour, int minute, double second = 0, int day = 1)
{
    return UtcTime{sys_days{year{2024} / 3 / day}} + hours{hour} + minutes{minute}
           + duration_cast<microseconds>(duration<double>(second));
}

// Path and name come from the start time, so two entries with equal starts look alike unless a
// test sets str_file. The defaults describe one common format; a test makes a foreign one by
// changing the rate or the channel count.
FileEntry entry(UtcTime start, UtcTime end, double rate = 2e6, double centre = 1e6, int channels = 1)
{
    FileEntry e;
    e.path = "/rec/" + std::to_string(start.time_since_epoch().count()) + ".wav";
    e.str_file = fs::path(e.path).filename().string();
    e.date = start;
    e.date_end = end;
    e.sampling_rate_hz = rate;
    e.center_frequency_hz = centre;
    e.num_iq_channels = channels;
    return e;
}

// Copies what a failed header read leaves behind: a date in the year 9999, which sorts behind real
// recordings, and both flags set, so that no action selects the row.
FileEntry broken()
{
    FileEntry e;
    e.path = "/rec/x.wav";
    e.str_file = "x.wav";
    e.date = UtcTime{sys_days{year{9999} / 1 / 2}};
    e.error = e.incompatible = true;
    e.data_text = HEADER_READ_ERROR;
    return e;
}

// Lists the flags in row order. Comparing the whole list also catches a change to a row that
// should have been left alone.
std::vector<bool> selected(const Selection& s)
{
    std::vector<bool> out;
    for (const auto& e : s.file_list())
        out.push_back(e.sel);
    return out;
}

Selection of(std::vector<FileEntry> entries)
{
    Selection s;
    s.set_entries(std::move(entries));
    return s;
}

// 1250 frames at 125 kHz last 10 ms, so the files stay small and starts that lie minutes apart
// never overlap.
synth::Recording recording(const std::string& name, UtcTime start, synth::Format format = synth::Format::Rcvr)
{
    synth::Recording r;
    r.format = format;
    r.file_name = name;
    r.start = start;
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 1250;
    return r;
}

} // namespace

// Minutes are padded to a common width, 300 s giving " 5.0m", and grow beyond it when needed, 6000
// s giving "100.0m". Rates and frequencies lose trailing zeros, and 50 Hz falls into exponent
// form. Dates drop the seconds without rounding: 22:05:59 is shown as 22:05.
TEST(ImportSelectTexts, FormatsLikeTheHeaderColumns)
{
    struct Case {
        std::string got, want;
    } cases[] = {
        {str_minutes(3600), "60.0m"},        {str_minutes(300), " 5.0m"},
        {str_minutes(0), " 0.0m"},           {str_minutes(6000), "100.0m"},
        {str_msps(2'000'000), "2MSPS"},      {str_msps(2'500'000), "2.5MSPS"},
        {str_msps(192'000), "0.192MSPS"},    {str_msps(10'000'000), "10MSPS"},
        {str_mhz(1'000'000), "1MHz"},        {str_mhz(7'200'000), "7.2MHz"},
        {str_mhz(1'234'567), "1.234567MHz"}, {str_mhz(100'000'000), "100MHz"},
        {str_mhz(50), "5e-05MHz"},           {str_date(at(22, 5, 59)), "2024-03-01 22:05"},
        // the calendar's ends (beyond 2262 once through nanoseconds)
        {str_date(helpers::string_to_date("9999-12-31 23:59:59.999999")), "9999-12-31 23:59"},
        {str_date(helpers::string_to_date("0001-01-01 00:00:00.000000")), "0001-01-01 00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ImportSelectTexts, RowOfAnHourLongRecording)
{
    TempDir dir;
    auto r = recording("long.wav", at(22, 5, 30));
    r.signal.sampling_rate_hz = 2'000'000;
    r.signal.frames = 1000;
    r.center_frequency_hz = 7'200'000;
    const fs::path path = synth::write_recording(dir.path(), r);
    // the length follows the (sparse) file size: one hour of 16-bit I/Q
    const auto data_bytes = fs::file_size(path) - 1000 * 4;
    // data_bytes is what remains after taking off the 1000 written frames of four bytes each, so
    // it is the header part. An hour at 2 MS/s adds 2,000,000 × 3600 × 4 = 28.8 billion bytes; the
    // ull suffix keeps that product from overflowing 32 bits.
    fs::resize_file(path, data_bytes + 2'000'000ull * 3600 * 4);
    auto settings = import_constants::import_advanced_settings();
    // The header was written for 1000 frames. With this setting its length is passed over, and the
    // hour has to come from the file size.
    settings["ignore_wav_header_recording_length"] = true;
    const FileEntry e = read_entry(path, settings);
    // On a failed read data_text holds the error text, so it is printed to say what went wrong.
    ASSERT_FALSE(e.error) << e.data_text;
    EXPECT_EQ(e.data_text, "2024-03-01 22:05 60.0m 2MSPS 7.2MHz");
    EXPECT_EQ(e.date_end - e.date, hours{1});
}

// Extensions match without regard to case, so a.WAV and c.Raw are listed while notes.txt is not.
// Files that cannot be read stay in the list with an error text instead of vanishing.
TEST(ImportSelectListing, SortsByStartAndPutsUnreadableLast)
{
    TempDir dir;
    const fs::path& d = dir.path();
    synth::write_recording(d, recording("b.wav", at(10, 20)));
    synth::write_recording(d, recording("a.WAV", at(10, 10)));
    synth::write_recording(d, recording("c.Raw", at(10, 0), synth::Format::Linrad));
    std::ofstream(d / "junk.wav") << "no recording at all";
    // The link points to a file that does not exist. Its name is found in the folder, but opening
    // it fails, which gives the header error rather than the format error of junk.wav.
    fs::create_symlink(d / "gone.wav", d / "x.wav");
    std::ofstream(d / "notes.txt") << "skipped";
    // Folders ending in .cvd are hidden in either case. data.cvdx stays visible, so the ending has
    // to match as a whole.
    for (const char* sub : {"X.CVD", "data.cvd", "data.cvdx", "Zeta", "alpha"})
        fs::create_directory(d / sub);

    const auto entries = load_entries(d, import_constants::import_advanced_settings());
    std::vector<std::string> names, texts;
    for (const auto& e : entries) {
        names.push_back(e.str_file);
        texts.push_back(e.data_text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"c.Raw", "a.WAV", "b.wav", "junk.wav", "x.wav"}));
    EXPECT_EQ(texts[3], INCOMPATIBLE_FORMAT);
    EXPECT_EQ(texts[4], HEADER_READ_ERROR);
    EXPECT_TRUE(entries[4].error && entries[4].incompatible && !entries[4].sel);

    // Without the flag, names sort by character code, which puts the capital Z before a. With it,
    // case is ignored and Zeta comes last.
    EXPECT_EQ(list_subfolders(d, false), (std::vector<std::string>{"Zeta", "alpha", "data.cvdx"}));
    EXPECT_EQ(list_subfolders(d, true), (std::vector<std::string>{"alpha", "data.cvdx", "Zeta"}));
    // A folder that is not there gives empty lists, not an exception.
    EXPECT_TRUE(load_entries(d / "missing", nullptr).empty());
    EXPECT_TRUE(list_subfolders(d / "missing", false).empty());
}

// A folder read in pieces gives its sub-folders and how many names it
// lists first, and its entries merged piece after piece come in the order
// the whole listing has: by start, equal starts as they were found.
TEST(ImportSelectListing, AFolderReadInPiecesMergesToTheWholeListingsOrder)
{
    TempDir dir;
    const fs::path& d = dir.path();
    synth::write_recording(d, recording("b.wav", at(10, 20)));
    synth::write_recording(d, recording("a.WAV", at(10, 10)));
    // c.Raw starts in the same minute as a.WAV. This tie shows whether merging keeps equal starts
    // in the order they were found.
    synth::write_recording(d, recording("c.Raw", at(10, 10), synth::Format::Linrad));
    std::ofstream(d / "junk.wav") << "no recording at all";
    fs::create_directory(d / "alpha");
    std::vector<EntriesPiece> pieces;
    // The callback takes the piece over by move, and its answer true lets the reading run to the
    // end.
    read_folder(d, import_constants::import_advanced_settings(), false, [&](EntriesPiece piece) {
        pieces.push_back(std::move(piece));
        return true;
    });
    // One piece for the folder data and at least one with entries. How the entries are divided is
    // left open, hence no exact count.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].subfolders, std::vector<std::string>{"alpha"});
    // The four recordings are counted, the folder alpha is not.
    EXPECT_EQ(pieces[0].names_listed, 4u);
    EXPECT_TRUE(pieces[0].entries.empty());
    Selection merged;
    // Begins at 1 because piece 0 carries only sub-folders and the count.
    for (std::size_t i = 1; i < pieces.size(); ++i)
        merged.add_entries(std::move(pieces[i].entries));
    std::vector<std::string> names, whole;
    for (const auto& e : merged.file_list())
        names.push_back(e.str_file);
    for (const auto& e : load_entries(d, import_constants::import_advanced_settings()))
        whole.push_back(e.str_file);
    EXPECT_EQ(names, (std::vector<std::string>{"a.WAV", "c.Raw", "b.wav", "junk.wav"}));
    EXPECT_EQ(names, whole);

    // a later piece's entry of an equal start comes after the earlier one's
    Selection grown;
    // The first batch leaves rows at 10:00 and 11:00. The second brings another 10:00, which has
    // to slip in between them, and an unreadable file, which goes to the end.
    grown.add_entries({entry(at(10, 0), at(10, 5)), entry(at(11, 0), at(11, 5))});
    FileEntry same = entry(at(10, 0), at(10, 5));
    same.str_file = "later.wav";
    grown.add_entries({same, broken()});
    std::vector<std::string> grown_names;
    for (const auto& e : grown.file_list())
        grown_names.push_back(e.str_file);
    EXPECT_EQ(grown_names, (std::vector<std::string>{entry(at(10, 0), {}).str_file, "later.wav",
                                                     entry(at(11, 0), {}).str_file, "x.wav"}));
    // Even a missing folder delivers its one leading piece, with nothing in it, so a caller always
    // gets an answer to work with.
    pieces.clear();
    read_folder(d / "missing", nullptr, false, [&](EntriesPiece piece) {
        pieces.push_back(std::move(piece));
        return true;
    });
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].subfolders.empty());
    EXPECT_EQ(pieces[0].names_listed, 0u);
}

// The number is the reach in minutes on both sides of the mark, bounds included: an end at 10:58
// meets toh2, 10:57:30 does not. The hoh actions accept the full hour as well as the half hour,
// which is why 11:01 to 11:03 meets hoh2.
TEST(ImportSelectActions, HourMarksIncludeTheirBounds)
{
    struct Case {
        UtcTime start, end;
        const char* action;
        bool selected;
    } cases[] = {
        {at(10, 50), at(10, 57, 30), "toh2", false}, {at(10, 50), at(10, 57, 30), "toh5", true},
        {at(10, 50), at(10, 58), "toh2", true},      {at(10, 27), at(10, 29), "hoh2", true},
        {at(11, 1), at(11, 3), "hoh2", true},        {at(11, 5), at(11, 20), "toh2", false},
        {at(11, 5), at(11, 20), "toh5", true},       {at(11, 5), at(11, 20), "hoh5", true},
        {at(10, 40), at(10, 50), "toh10", true},     {at(10, 33), at(10, 40), "hoh2", false},
    };
    for (const auto& c : cases) {
        Selection s = of({entry(c.start, c.end)});
        s.on_select(c.action);
        EXPECT_EQ(s.file_list()[0].sel, c.selected) << c.action << " " << str_date(c.start);
    }
}

// From the selected row a, the action goes on while the gap is at most 15 s: b starts exactly 15 s
// after a ends and joins, c starts 15.1 s after b and does not. The row before a ends just one
// second earlier, yet stays out.
TEST(ImportSelectActions, ConsecutiveBridgesFifteenSecondsForwardOnly)
{
    const auto a = entry(at(10, 0), at(10, 10));
    const auto b = entry(at(10, 10, 15), at(10, 20));
    const auto c = entry(at(10, 20, 15.1), at(10, 30));
    Selection s = of({entry(at(9, 50), at(9, 59, 59)), a, b, c});
    s.press(1, false, false);
    s.on_select("consecutive");
    EXPECT_EQ(selected(s), (std::vector<bool>{false, true, true, false}));
    // A second run starts from a and b and finds the same gap before c, so nothing changes.
    s.on_select("consecutive");
    EXPECT_EQ(selected(s), (std::vector<bool>{false, true, true, false}));

    // The second recording starts a minute before the first one ends. An overlap counts as
    // consecutive too.
    Selection overlap = of({a, entry(at(10, 9), at(10, 15))});
    overlap.press(0, false, false);
    overlap.on_select("consecutive");
    EXPECT_EQ(selected(overlap), (std::vector<bool>{true, true}));
}

// Inverting leaves the unreadable row unselected both times; otherwise the second inversion could
// not restore the first state.
TEST(ImportSelectActions, InvertTwiceRestoresAndActionsKeepOneFormat)
{
    Selection s = of({entry(at(1, 0), at(1, 5)), entry(at(2, 0), at(2, 5)), entry(at(3, 0), at(3, 5)), broken()});
    s.press(1, false, false);
    s.on_select("invert");
    EXPECT_EQ(selected(s), (std::vector<bool>{true, false, true, false}));
    s.on_select("invert");
    EXPECT_EQ(selected(s), (std::vector<bool>{false, true, false, false}));

    // The second row has half the sampling rate. "all" takes the format of the first row, so that
    // row is marked incompatible and left out.
    Selection mixed =
        of({entry(at(1, 0), at(1, 5)), entry(at(2, 0), at(2, 5), 1e6), entry(at(3, 0), at(3, 5)), broken()});
    mixed.on_select("all");
    EXPECT_EQ(selected(mixed), (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(mixed.file_list()[1].incompatible);
    EXPECT_EQ(mixed.compatibility_reference(), 0u);
    // With nothing selected there is no reference format any more, and the row that was shut out
    // becomes selectable again.
    mixed.on_select("none");
    EXPECT_FALSE(mixed.file_list()[1].incompatible);
    EXPECT_EQ(mixed.selection_count(), 0u);
    EXPECT_FALSE(mixed.compatibility_reference());
}

// One sequence of presses on the same selection. Each step builds on the rows and the anchor left
// by the step before, so the lines cannot be reordered.
TEST(ImportSelectPresses, PlainShiftAndDoublePresses)
{
    std::vector<FileEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back(entry(at(i, 0), at(i, 5)));
    entries[2].num_iq_channels = 2; // another format
    Selection s = of(entries);

    // The first selected row becomes both the anchor and the reference format, which shuts out the
    // two-channel row 2.
    EXPECT_EQ(s.press(0, false, false), Selection::PressResult::handled);
    EXPECT_EQ(s.anchor(), 0u);
    EXPECT_TRUE(s.file_list()[2].incompatible);
    EXPECT_EQ(s.press(2, false, false), Selection::PressResult::ignored);
    s.press(4, false, true); // range 0..4, the incompatible row left out
    EXPECT_EQ(selected(s), (std::vector<bool>{true, true, false, true, true}));
    // The range is still measured from anchor 0, not from the last press, so a second Shift press
    // can shrink it.
    s.press(1, false, true); // the old range cleared, 0..1 selected
    EXPECT_EQ(selected(s), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(s.block_end(), 1u);

    s.press(0, false, false); // unselects: no anchor
    EXPECT_FALSE(s.anchor());
    s.press(3, false, true); // Shift without anchor: only the row toggles
    EXPECT_EQ(selected(s), (std::vector<bool>{false, true, false, true, false}));
    EXPECT_FALSE(s.anchor());

    // a double press that leaves more rows selected does not import
    EXPECT_EQ(s.press(4, true, false), Selection::PressResult::handled);
    EXPECT_EQ(s.anchor(), 4u);
    // Rows 1 and 3 had kept the double press from importing. Once they are cleared, the same press
    // selects row 4 alone and asks for the import.
    s.on_select("none");
    EXPECT_EQ(s.press(4, true, false), Selection::PressResult::import_requested);
    EXPECT_EQ(s.press(3, true, true), Selection::PressResult::handled); // Shift: a range, no import
}

// auto_select takes what fits the first row and returns false when a readable row had to stay out.
// Called again with a selection already made, it returns true and leaves it as it is. The hand-off
// then lists the paths of the selected rows only.
TEST(ImportSelectHandOff, AutoSelectionBandAndRecord)
{
    // 2 MS/s around 7.2 MHz covers 6.2 to 8.2 MHz, hence the band SW expected below.
    Selection s = of({entry(at(1, 0), at(1, 5), 2e6, 7.2e6), entry(at(2, 0), at(2, 5), 2e6, 7.2e6, 2),
                      entry(at(3, 0), at(3, 5), 2e6, 7.2e6), broken()});
    EXPECT_EQ(s.button_states().import_text, "Import All Files");
    EXPECT_FALSE(s.button_states().consecutive_enabled);
    EXPECT_FALSE(s.auto_select()); // the second has two channels
    EXPECT_EQ(selected(s), (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(s.auto_select());
    const auto record = s.import_selection("/rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path_list, (std::vector<std::string>{s.file_list()[0].path, s.file_list()[2].path}));
    EXPECT_EQ(record->broadcast_band, "SW");
    EXPECT_EQ(record->num_iq_channels, 1);
    EXPECT_EQ(s.button_states().import_text, "Import Selection");

    // With no readable file there is nothing to hand over, so the record is empty.
    EXPECT_FALSE(of({broken()}).import_selection("/rec"));
    Selection empty;
    EXPECT_FALSE(empty.button_states().import_enabled);
    EXPECT_FALSE(empty.button_states().others_enabled);
}

TEST(ImportSelectHandOff, BandOfTheRecordedSpectrum)
{
    struct Case {
        double low_khz, high_khz;
        const char* band;
    } cases[] = {{0, 30000, "MW"},   {64000, 80000, "FM"}, {65500, 74000, "OIRT"},  {400, 530, ""},
                 {1720, 2000, "SW"}, {30000, 60000, ""},   {162350, 162600, "NOAA"}};
    for (const auto& c : cases) {
        // Turns the edges in kHz into rate and centre in Hz. The difference times 1000 is the
        // rate, the sum times 500 is the middle: 64000 and 80000 give 16 MHz around 72 MHz.
        FileEntry e = entry(at(1, 0), at(1, 5), (c.high_khz - c.low_khz) * 1000, (c.high_khz + c.low_khz) * 500);
        EXPECT_EQ(detect_broadcast_band(e), c.band) << c.low_khz << "-" << c.high_khz;
    }
}

// Preselection goes by file name and returns the index of the last row it selected. x.wav is asked
// for as well, but being unreadable it counts neither for that index nor for the selection.
TEST(ImportSelectHandOff, PreselectionSkipsUnreadableFiles)
{
    Selection s = of({entry(at(1, 0), at(1, 5)), entry(at(2, 0), at(2, 5)), broken()});
    const auto last = s.preselect({s.file_list()[1].str_file, "x.wav"});
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(selected(s), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s.compatibility_reference(), 1u);
    EXPECT_EQ(s.selection_count(), 1u);
}

// Prefixes are compared as plain text, so /home/user2 belongs to /home/u. When several drives
// match, the last in the list wins: / also fits /home/u/rec, but index 1 is returned. Case is
// ignored only with the windows flag.
TEST(ImportSelectListing, DriveButtonOfAPathIsTheLastPlainPrefix)
{
    const std::vector<std::pair<std::string, std::string>> linux_drives = {
        {"/", "/"}, {"/home/u", "/home/u"}, {"/media/usb", "/media/usb"}};
    const std::vector<std::pair<std::string, std::string>> windows_drives = {{"C:", "C:\\ (System)"},
                                                                             {"D:", "D:\\ (Data)"}};
    struct Case {
        const char* path;
        const std::vector<std::pair<std::string, std::string>>* drives;
        bool windows;
        std::optional<std::size_t> down;
    } cases[] = {
        {"/home/u/rec", &linux_drives, false, 1},
        {"/opt", &linux_drives, false, 0},
        {"/home/user2", &linux_drives, false, 1},
        {"/media/usb/x", &linux_drives, false, 2},
        {"c:\\rec", &windows_drives, true, 0},
        {"C:\\Rec", &windows_drives, true, 0},
        {"c:\\rec", &windows_drives, false, std::nullopt},
        {"E:\\", &windows_drives, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(down_drive(c.path, *c.drives, c.windows), c.down) << c.path;
    EXPECT_EQ(down_drive("/x", {}, false), std::nullopt);
}

// Both ends of a recording have to lie within 1970 and the end of 9998. Each file lasts one
// second, so a start half a second before 9999 fails through its end, while two seconds before
// still passes.
TEST(ImportSelectListing, DatesOutsideTheCalendarAreHeaderErrors)
{
    TempDir dir;
    constexpr double year_9999 = 253370764800;  // 9999-01-01 00:00 UTC
    struct Case {
        double start_seconds;
        bool error;
    } cases[] = {{1710525600, false}, {0, false}, {-86400, true}, {year_9999 + 60, true}, {year_9999 - 0.5, true},
                 {year_9999 - 2, false}};
    for (const auto& c : cases) {
        auto bytes = synth::linrad_header(c.start_seconds, 1.0, 0, 1, 125000);
        bytes.resize(bytes.size() + 125000 * 4);  // one second of 16-bit I/Q
        const fs::path path = dir.path() / "rec.raw";
        synth::write_file(path, bytes);
        const FileEntry e = read_entry(path, nullptr);
        EXPECT_EQ(e.error, c.error) << std::fixed << c.start_seconds << " " << e.data_text;
        if (c.error) {
            EXPECT_EQ(e.data_text, HEADER_READ_ERROR) << std::fixed << c.start_seconds;
        }
    }
}
