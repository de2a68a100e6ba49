/*
 * Checks how a view of grey rows is bound to a JSON entry, grown and written back. The tests fill
 * small blocks with predictable values, append them through a CarrierViewRows and read them from
 * the view, from the entry's lists or from a second binding of the same entry. Dates, peaks and
 * SNR figures reach the entry with the append, but pixels only with write_image, so an entry with
 * rows has its picture written before it is bound again. The second half adds diversity records,
 * kept in a file whose record numbers have to match the row numbers of the view.
 */
#include "carrierview/cv_rows.h"

#include "base/debug.h"
#include "base/helpers_dates.h"
#include "base/message_routing.h"

#include "child_run.h"
#include "damaged_orcd.h"
#include "temp_dir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>

namespace {

using cv_rows::CarrierViewRows;
using cv_rows::ChannelRows;
using cv_rows::Json;
using DateTime = cv_rows::DateTime;

// Counts from midnight of 2024-01-05, so at_second(40) is the 00:00:40 that the date lists are
// compared with.
DateTime at_second(int s) { return DateTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 5)) + std::chrono::seconds(s); }

// The selection sets the number of channels a view takes: one for "a" or "b", two for "ab".
Json settings(const std::string& selection = "a")
{
    return {{"version", 2}, {"iq_channel_selection", selection}, {"resolution_hz", 1}, {"marker_width", 3}};
}

// `n` rows of `width` pixels: row r holds r + column.
struct Rows {
    std::vector<DateTime> dates;
    std::vector<std::uint8_t> grey;
    std::vector<std::int32_t> peaks;
    std::vector<double> snr;
    std::size_t width;
    // Values follow from the absolute row number r, not from the place in the block, so blocks
    // with adjoining ranges join into one pattern. Dates are 10 s apart. Grey wraps at 256, and
    // the peak column r % width is only a marker that need not be the brightest pixel.
    Rows(std::size_t first, std::size_t n, std::size_t width_) : width(width_)
    {
        for (std::size_t r = first; r < first + n; ++r) {
            dates.push_back(at_second(static_cast<int>(r) * 10));
            for (std::size_t x = 0; x < width; ++x)
                grey.push_back(static_cast<std::uint8_t>(r + x));
            peaks.push_back(static_cast<std::int32_t>(r % width));
            snr.push_back(0.5);
        }
    }
    // Hands out views into this object's vectors, so the Rows has to outlive the ChannelRows made
    // from it.
    ChannelRows channel() const { return {grey, width, peaks, snr}; }
};

TEST(CarrierViewRows, BindingAnEntryWithoutRows)
{
    Json entry = settings("ab");
    CarrierViewRows rows(entry);
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(rows.width(), 0u);
    // Channel A's keys carry no suffix and channel B's end in "_b"; the key names looked up below
    // are built the same way.
    EXPECT_EQ(rows.suffixes(), (std::vector<std::string>{"", "_b"}));
    // Binding itself puts the missing lists into the entry, as empty arrays.
    for (const char* key : {"max_index_list", "snr_list", "max_index_list_b", "snr_list_b", "date_list"})
        EXPECT_EQ(entry[key], Json::array()) << key;
    const auto shown = rows.channels("a");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rows, 0u);
    EXPECT_EQ(shown[0].width, 0u);
}

TEST(CarrierViewRows, AppendWriteAndBindAgainGiveTheSameRows)
{
    Json entry = settings("ab");
    {
        CarrierViewRows rows(entry);
        // Channel B starts at row 100, so a mix-up of the two channels shows in the values.
        const Rows a(0, 5, 4), b(100, 5, 4);
        const std::vector<ChannelRows> both = {a.channel(), b.channel()};
        rows.append(a.dates, both);
        EXPECT_TRUE(rows.unwritten());
        // The append leaves the picture out of the entry; unwritten() stays true until write_image
        // encodes it.
        EXPECT_FALSE(entry.contains("image_data"));
        rows.write_image();
        EXPECT_FALSE(rows.unwritten());
        const std::string written = entry["image_data"];
        rows.write_image();  // nothing added since: nothing changes
        EXPECT_EQ(entry["image_data"], written);
    }
    EXPECT_EQ(entry["date_list"][4], "2024-01-05 00:00:40.000000");
    EXPECT_EQ(entry["max_index_list_b"][1], 101 % 4);
    // The second binding has nothing but the entry to go by, so its pixels come out of the stored
    // pictures.
    CarrierViewRows again(entry);
    EXPECT_EQ(again.size(), 5u);
    EXPECT_EQ(again.width(), 4u);
    const auto ab = again.channels("ab");
    ASSERT_EQ(ab.size(), 2u);
    // Channel B's row 2 was made from r = 102, and column 3 makes it 105.
    EXPECT_EQ(ab[1].grey(2)[3], 105);
    // Asked for "b" alone, the result has one element, so channel B is at index 0 here and at
    // index 1 under "ab".
    EXPECT_EQ(again.channels("b")[0].grey(0)[0], 100);
    EXPECT_FLOAT_EQ(ab[0].snr(4), 0.5f);
    EXPECT_EQ(again.dates()[3], at_second(30));
}

TEST(CarrierViewRows, OneChannelViewShowsItsChannelForEverySelection)
{
    Json entry = settings("b");
    CarrierViewRows rows(entry);
    const Rows a(0, 3, 2);
    const std::vector<ChannelRows> one = {a.channel()};
    rows.append(a.dates, one);
    // With a single stored channel the letter asked for makes no difference; two channels cannot
    // be served from it and are refused.
    EXPECT_EQ(rows.channels("a")[0].grey(1)[1], rows.channels("b")[0].grey(1)[1]);
    EXPECT_THROW(rows.channels("ab"), std::invalid_argument);
}

TEST(CarrierViewRows, BufferCapacityDoublesAndHandedOutRowsStay)
{
    cv_rows::_RowBuffer buffer;
    std::vector<std::size_t> capacities;
    // The rows held come to 5, 6, 16 and 46. Capacity doubles when that is enough (5 to 10, 10 to
    // 20), and otherwise takes the count needed: twice 20 is 40, too few for 46.
    for (std::size_t n : {5, 1, 10, 30}) {
        buffer.extend(std::vector<std::uint8_t>(n * 3, 7), n, 3);
        capacities.push_back(buffer.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::size_t>{5, 10, 20, 46}));

    Json entry = settings();
    CarrierViewRows rows(entry);
    const Rows first(0, 2, 3);
    rows.append(first.dates, std::vector<ChannelRows>{first.channel()});
    // Rows handed out before a growth have to keep their count and stay readable after it. The 50
    // rows added next are far more than the 2 held, which makes the buffer grow under them.
    const auto held = rows.channels("a");
    const Rows more(2, 50, 3);
    rows.append(more.dates, std::vector<ChannelRows>{more.channel()});
    EXPECT_EQ(held[0].rows, 2u);
    EXPECT_EQ(held[0].grey(1)[2], 3);
    EXPECT_EQ(rows.channels("a")[0].grey(51)[0], 51);
}

TEST(CarrierViewRows, RefusedAdditionsChangeNothing)
{
    Json entry = settings();
    CarrierViewRows rows(entry);
    const Rows four(0, 2, 4), three(2, 2, 3);
    rows.append(four.dates, std::vector<ChannelRows>{four.channel()});
    try {
        rows.append(three.dates, std::vector<ChannelRows>{three.channel()});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "rows are 3 wide, the view 4");
    }
    // One SNR figure fewer than there are rows: the lengths of a channel's parts must agree before
    // any of them is taken.
    ChannelRows short_snr = four.channel();
    short_snr.snr = short_snr.snr.subspan(1);
    EXPECT_THROW(rows.append(four.dates, std::vector<ChannelRows>{short_snr}), std::invalid_argument);
    // Both the view and the entry's list still hold the two rows of the first append, so a refusal
    // comes before the first change.
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(entry["date_list"].size(), 2u);

    Json other_entry = settings("ab");
    CarrierViewRows other(other_entry);
    // A two-channel view cannot go below a one-channel view, not even when it is empty.
    EXPECT_THROW(rows.append_rows(other), std::invalid_argument);
}

TEST(CarrierViewRows, AppendRowsPutsAnotherViewBelow)
{
    Json head_entry = settings(), old_entry = settings();
    CarrierViewRows head(head_entry);
    {
        CarrierViewRows old(old_entry);
        const Rows o(3, 4, 2);
        old.append(o.dates, std::vector<ChannelRows>{o.channel()});
        // The temporary view bound to old_entry below reads its pixels from this picture.
        old.write_image();
    }
    const Rows h(0, 3, 2);
    head.append(h.dates, std::vector<ChannelRows>{h.channel()});
    head.append_rows(CarrierViewRows(old_entry));
    EXPECT_EQ(head.size(), 7u);
    // Head rows 0 to 2 come first, then the old rows 3 to 6, so index 5 is again row 5 and its
    // column 1 holds 6.
    EXPECT_EQ(head.channels("a")[0].grey(5)[1], 6);
    EXPECT_EQ(head_entry["snr_list"].size(), 7u);
    EXPECT_EQ(head_entry["date_list"][6], helpers::date_to_string(at_second(60)));
}

TEST(CarrierViewRows, BindingRefusesInconsistentViewsAndLeavesThemAlone)
{
    Json good = settings("ab");
    {
        CarrierViewRows rows(good);
        const Rows a(0, 3, 4);
        rows.append(a.dates, std::vector<ChannelRows>{a.channel(), a.channel()});
        rows.write_image();
    }
    // A consistent view of its own, 2 pixels wide, that lends its picture B to the 4 pixels wide
    // view in one of the cases.
    Json narrow_b = settings("ab");
    {
        CarrierViewRows rows(narrow_b);
        const Rows a(0, 3, 2);
        rows.append(a.dates, std::vector<ChannelRows>{a.channel(), a.channel()});
        rows.write_image();
    }
    // Each case breaks one thing in a copy of the good entry, so a refusal can be put down to that
    // thing. The last one, -1e39, is a finite double but lies beyond the float limit of about
    // 3.4e38.
    const struct {
        const char* what;
        std::function<void(Json&)> spoil;
    } cases[] = {
        {"a date fewer", [](Json& e) { e["date_list"].erase(e["date_list"].size() - 1); }},
        {"a peak more", [](Json& e) { e["max_index_list"].push_back(1); }},
        {"no SNR of channel B", [](Json& e) { e.erase("snr_list_b"); }},
        {"picture B of another width", [&](Json& e) { e["image_data_b"] = narrow_b["image_data_b"]; }},
        {"picture without rows listed", [](Json& e) { e.erase("date_list"); }},
        {"not base64", [](Json& e) { e["image_data"] = "@@@@"; }},
        {"not a PNG", [](Json& e) { e["image_data"] = "AAAA"; }},
        {"a date that is no date", [](Json& e) { e["date_list"][0] = "yesterday"; }},
        {"a peak that is no column", [](Json& e) { e["max_index_list"][0] = 1.5; }},
        {"an SNR that is no number", [](Json& e) { e["snr_list"][0] = NAN; }},
        {"an SNR past the float range", [](Json& e) { e["snr_list_b"][1] = -1e39; }},
    };
    for (const auto& c : cases) {
        Json entry = good;
        c.spoil(entry);
        // Taken after the spoiling and before the binding, to show that a refused binding adds or
        // repairs nothing.
        const Json before = entry;
        EXPECT_THROW(CarrierViewRows rows(entry), std::invalid_argument) << c.what;
        EXPECT_EQ(entry.dump(), before.dump()) << c.what;  // texts: NaN is no value equal to itself
    }
}

TEST(CarrierViewRows, EncodedPicturesDecodeToTheSameGreyValues)
{
    // Seven rows of five pixels. The factor 37 is odd, so the 35 values stay distinct after
    // wrapping at 256 and a swapped pixel would show.
    std::vector<std::uint8_t> grey(7 * 5);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i * 37);
    const QImage picture = cv_rows::decode_image(cv_rows::encode_image(grey, 7, 5));
    ASSERT_EQ(picture.format(), QImage::Format_Grayscale8);
    // Compared line by line because QImage pads its lines to 4 bytes: 5 grey pixels take 8 bytes,
    // so the picture is not one unbroken block.
    for (int r = 0; r < 7; ++r)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(picture.constScanLine(r)[x], grey[static_cast<std::size_t>(r * 5 + x)]);
}

}  // namespace

namespace diversity {

using cv_diversity_store::DiversityFile;
using cv_diversity_store::Payload;

Json with_file(const std::string& name)
{
    Json entry = settings("ab");
    entry["diversity"] = {{"file", name}, {"format", 1}};
    return entry;
}

// Diversity records of rows first.. of `n`, 4 bins: channel A peaks at
// column r % 4, channel B one column to the right.
std::vector<Payload> payloads(std::size_t first, std::size_t n)
{
    std::vector<Payload> out;
    for (std::size_t r = first; r < first + n; ++r) {
        // A background of 1 under a single 1000 leaves one clear peak per channel and row.
        std::vector<std::complex<float>> a(4, 1.0f), b(4, 1.0f);
        a[r % 4] = 1000.0f;
        b[(r + 1) % 4] = 1000.0f;
        out.push_back(cv_diversity_store::encode_row(a, b, 8));
    }
    return out;
}

// Appends rows first.. of `n` to both channels, with their records.
void add(CarrierViewRows& rows, std::size_t first, std::size_t n, bool with_records = true)
{
    const Rows grey(first, n, 4);
    const std::vector<ChannelRows> both = {grey.channel(), grey.channel()};
    // Records are made from the same row numbers as the pixels, so a file's content can be
    // compared with payloads() of the range it should hold.
    const auto records = payloads(first, n);
    const std::vector<double> offsets(n, 1.5);
    if (with_records)
        rows.append(grey.dates, both, cv_rows::DiversityRows{records, offsets});
    else
        rows.append(grey.dates, both);
}

TEST(CarrierViewRowsDiversity, RecordsGoIntoTheViewsFileAndAnotherViewsAreCopied)
{
    TempDir dir;
    // The folder is not made here; the view makes it when it stores its first records.
    const std::string data_dir = (dir.path() / "X.cvd").string();
    Json old_entry = with_file("old.orcd");
    {
        CarrierViewRows old(old_entry, data_dir);
        ASSERT_TRUE(old.diversity());
        add(old, 3, 4);
        EXPECT_EQ(old.diversity()->size(), 4u);
        EXPECT_EQ(old.diversity()->width(), 4u);
        old.write_image();
    }
    const DiversityFile old_file(data_dir + "/old.orcd");
    ASSERT_EQ(old_file.size(), 4u);
    EXPECT_EQ(old_file.sdr_offset_hz(3), 1.5);
    EXPECT_EQ(old_file.payloads(0, 4), payloads(3, 4));

    // Head rows, then the old view's rows with their records copied below.
    Json entry = with_file("new.orcd");
    CarrierViewRows rows(entry, data_dir);
    add(rows, 0, 3);
    rows.append_rows(CarrierViewRows(old_entry, data_dir));
    // Accepted because the copied records kept file and view in step: 3 + 4 rows are in both, and
    // this record becomes number 7.
    add(rows, 7, 1);
    EXPECT_EQ(rows.size(), 8u);
    const DiversityFile file(data_dir + "/new.orcd");
    ASSERT_EQ(file.size(), 8u);
    EXPECT_EQ(file.payloads(0, 8), payloads(0, 8));
    const auto decoded = file.read(4, 5);
    // Row 4 is the old view's second row. Channel A peaks at 4 % 4 = 0 and channel B one bin to
    // the right, at 1.
    EXPECT_EQ(std::max_element(decoded.magnitude_b.begin(), decoded.magnitude_b.end()) - decoded.magnitude_b.begin(), 1);

    // Without a data folder the view has no file: its records are dropped.
    Json unfiled = with_file("none.orcd");
    CarrierViewRows no_folder(unfiled);
    EXPECT_FALSE(no_folder.diversity());
    add(no_folder, 0, 2);
    EXPECT_EQ(no_folder.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(data_dir + "/none.orcd"));
}

// A file that cannot take the rows is reported and the view takes them anyway.
TEST(CarrierViewRowsDiversity, AFileThatCannotTakeTheRowsIsReportedOnly)
{
    // The messages checked below need debug output. Without it the test runs itself again in a
    // child process with the variable set, and takes over that result.
    if (!debug::enable_debug_output()) {
        auto child = run_test_in_child(current_test_name(), {"OSTRELADEBUG=1"});
        EXPECT_EQ(child.exit_code, 0) << child.out;
        return;
    }
    TempDir dir;
    const std::string data_dir = (dir.path() / "X.cvd").string();
    const std::string path = data_dir + "/v.orcd";
    Json entry = with_file("v.orcd");
    CarrierViewRows rows(entry, data_dir);
    testing::internal::CaptureStdout();
    add(rows, 0, 3);
    add(rows, 3, 2, false);  // rows without records leave the file behind
    // The view holds 5 rows and the file 3 records. Row 5's record would land at number 3 and
    // belong to the wrong row, so it is refused.
    add(rows, 5, 1);
    // The exact comparison also shows that the three additions gave one message, not one each.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Carrier view: diversity data ends at row 3, of " + path + "\n");
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(DiversityFile(path).size(), 3u);

    // A file where the data folder should be: it cannot be made.
    const std::string blocked = (dir.path() / "blocked.cvd").string();
    std::ofstream(blocked) << "x";
    Json other = with_file("w.orcd");
    CarrierViewRows unwritable(other, blocked);
    testing::internal::CaptureStdout();
    add(unwritable, 0, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the beginning is fixed; the reason after the colon is left open.
    EXPECT_TRUE(out.starts_with("Carrier view: cannot write " + blocked + "/w.orcd: ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(unwritable.size(), 2u);
    EXPECT_EQ(other["date_list"].size(), 2u);
}

// A damaged file (the 43-byte one whose header reaches 4 GB past its end) is
// moved aside as it is and the user told; the view goes on without it: rows
// after the first are refused, and no file grows past what it holds.
TEST(CarrierViewRowsDiversity, ADamagedFileIsKeptAsideAndToldAndNeverWrittenPast)
{
    TempDir dir;
    const std::string data_dir = (dir.path() / "X.cvd").string();
    const std::string path = data_dir + "/v.orcd";
    const std::string aside = data_dir + "/v_corrupted1.orcd";
    std::filesystem::create_directories(data_dir);
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the view is bound.
    std::ofstream(path, std::ios::binary) << damaged_orcd();
    std::vector<std::string> told;
    // Collects what the user would be told, as "title: text".
    const message_routing::addressed_to tablet([&](const std::string& title, const std::string& text) {
        told.push_back(title + ": " + text);
        return true;
    });

    Json entry = with_file("v.orcd");
    CarrierViewRows rows(entry, data_dir);
    // Both messages come from the binding, before a row has been added.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "Error: Can not read corrupted file\n" + path + "\nCreating backup.");
    EXPECT_TRUE(told[1].starts_with("Log Loader Error: Corrupt file stored as\n" + aside + "\n")) << told[1];
    // The file was moved, not copied, which leaves its name free for a new one.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged_orcd());
    ASSERT_TRUE(rows.diversity());
    EXPECT_FALSE(rows.diversity()->damaged());
    // The width is unset until a first record gives it.
    EXPECT_FALSE(rows.diversity()->width());

    // a view with rows already: the file that is gone cannot follow them
    Json stored = with_file("w.orcd");
    std::filesystem::copy_file(aside, data_dir + "/w.orcd");
    {
        CarrierViewRows bound(stored, data_dir);
        // Two rows without records come first, so the records of rows 2 to 4 would have to start
        // at number 2 of a file that holds none. They are dropped and no file is made.
        add(bound, 0, 2, false);
        add(bound, 2, 3);
        EXPECT_EQ(bound.size(), 5u);
        EXPECT_FALSE(std::filesystem::exists(data_dir + "/w.orcd"));
    }
    // the first view's rows make a new file of their own
    add(rows, 0, 3);
    EXPECT_EQ(rows.diversity()->size(), 3u);
    EXPECT_EQ(cv_diversity_store::DiversityFile(path).payloads(0, 3), payloads(0, 3));
    // Two for each of the two damaged files; nothing was told about the additions.
    EXPECT_EQ(told.size(), 4u);
    // A write placed by the damaged header would leave a file of gigabytes, so a small bound on
    // the sizes is enough to catch it.
    for (const auto& file : std::filesystem::directory_iterator(data_dir))
        EXPECT_LT(file.file_size(), 4096u) << file.path();
}

}  // namespace diversity
