/*
 * Checks how files belonging to an analysis are planned for deletion and then deleted, using real
 * files in a temporary folder. Most tests write files, call make_plan, compare the lists in the
 * plan, then pass it to execute and look at the result and the disk. A plan can be executed more
 * than once, and several tests rely on this to see how files and folders already gone are treated.
 * The other tests cover the report texts, the judgement of WAV files and the matching of
 * recordings to a document.
 */
#include "analysis/analysis_deletion.h"

#include "synth.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace analysis_deletion;
namespace fs = std::filesystem;

namespace {

// A WAV of the given kind: with a receiver chunk (I/Q) or plain audio.
void wav(const fs::path& folder, const std::string& name, bool iq)
{
    synth::Recording r;
    r.format = iq ? synth::Format::Rcvr : synth::Format::SdrPlusPlus;  // a plain name makes it audio
    r.signal.sampling_rate_hz = 125000;
    r.signal.frames = 100;
    r.file_name = name;
    synth::write_recording(folder, r);
}

// The results are compared as vectors, so the names must be given in the order the plan lists
// them.
std::vector<std::string> paths(const fs::path& folder, std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const char* n : names)
        out.push_back((folder / n).string());
    return out;
}

} // namespace

class Deletion : public AnalysisTempDir {};

// With a single analysis in the folder, images and audio that carry no analysis name, such as
// highres_1000.png and rec.wav, count as its own.
TEST_F(Deletion, AnalysisAloneInItsFolder)
{
    const fs::path a = dir / "an";
    fs::create_directories(a / "X.cvd" / "sub");
    for (const char* f : {"X.orl", "X.ori", "X_overview.png", "highres_1000.png", "notes.txt"})
        write_text(a / f, "x");
    // b.json is written before a.json, so the order expected below is not that of creation.
    write_text(a / "X.cvd" / "b.json", "x");
    write_text(a / "X.cvd" / "a.json", "x");
    write_text(a / "X.cvd" / "sub" / "s.json", "x");
    wav(a, "rec.wav", false);
    wav(a, "iq.wav", true);

    // A missing and an empty recording path add nothing to the plan. iq.wav lies in the folder but
    // is not named here, so it must be neither an I/Q file nor an audio file of the plan.
    const DeletionPlan plan = make_plan((a / "X.orl").string(), {std::nullopt, std::string()});
    EXPECT_EQ(plan.analysis_files, paths(a, {"X.orl", "X.ori"}));
    EXPECT_EQ(plan.carrier_view_data_files, paths(a, {"X.cvd/sub/s.json", "X.cvd/a.json", "X.cvd/b.json"}));
    EXPECT_TRUE(plan.iq_files.empty());
    EXPECT_EQ(plan.images, paths(a, {"X_overview.png", "highres_1000.png"}));
    EXPECT_EQ(plan.audio_files, paths(a, {"rec.wav"}));
    EXPECT_TRUE(plan.other_analyses.empty());
    // The innermost folder comes first, so each parent can already be empty when its turn comes.
    EXPECT_EQ(plan.folders, (std::vector<std::string>{(a / "X.cvd" / "sub").string(), (a / "X.cvd").string(),
                                                      a.string()}));
    EXPECT_EQ(plan.description(), "This deletes the analysis X.orl\n"
                                  "in " + a.string() + "\n"
                                  "and all files that belong to it:\n"
                                  "\n"
                                  "    2 analysis file(s)\n"
                                  "    3 carrier view data file(s)\n"
                                  "    0 I/Q recording file(s)\n"
                                  "    2 image(s)\n"
                                  "    1 audio recording(s)\n"
                                  "\n"
                                  "The folder is deleted too if nothing else is left in it.\n"
                                  "\n"
                                  "The files are deleted permanently, not moved to the recycle bin.");

    DeletionResult first = execute(plan);
    // 2 analysis files, 3 carrier view data files, 2 images and 1 audio recording make 8.
    EXPECT_EQ(first.deleted.size(), 8u);
    EXPECT_FALSE(first.incomplete());
    EXPECT_EQ(first.removed_folders, (std::vector<std::string>{(a / "X.cvd" / "sub").string(), (a / "X.cvd").string()}));
    // iq.wav and notes.txt hold this folder. A folder kept for such a reason does not make the
    // result incomplete.
    EXPECT_EQ(first.kept_folders, std::vector<std::string>{a.string()});
    EXPECT_TRUE(fs::exists(a / "iq.wav") && fs::exists(a / "notes.txt"));
    EXPECT_EQ(first.description(), "8 file(s) deleted.\nFolder removed: " + (a / "X.cvd" / "sub").string() + ", " +
                                       (a / "X.cvd").string() + "\n\nKept because other files are left in it:\n    " +
                                       a.string());

    // Again: the files count as deleted, folders gone are passed over.
    fs::remove(a / "iq.wav");
    fs::remove(a / "notes.txt");
    DeletionResult second = execute(plan);
    EXPECT_EQ(second.description(), "8 file(s) deleted.\nFolder removed: " + a.string());
    EXPECT_FALSE(fs::exists(a));
}

// Once a second analysis is present, files that could belong to either, here highres_5.png and
// song.mp3, must stay out of the plan.
TEST_F(Deletion, TwoAnalysesShareAFolder)
{
    for (const char* f : {"A.orl", "A_1.orl", "A_1_overview.png", "A_overview.png", "highres_5.png", "A.png",
                          "song.mp3", "Y.ORL"})
        write_text(dir / f, "x");
    const DeletionPlan plan = make_plan((dir / "A.orl").string(), {});
    // A_1_overview.png also begins with "A_" but goes with A_1.orl, the longer name. A.png has no
    // underscore part after the name and is not taken either.
    EXPECT_EQ(plan.images, paths(dir, {"A_overview.png"}));
    EXPECT_TRUE(plan.audio_files.empty());
    std::vector<std::string> others = plan.other_analyses;
    // Sorted here so that the test does not depend on the order in which the other analyses are
    // found. Y.ORL shows that the suffix is matched in either case.
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, paths(dir, {"A_1.orl", "Y.ORL"}));
    const std::string question = plan.description();
    EXPECT_NE(question.find("\n2 other analysis file(s) in this folder are kept, and so are carrier view images\n"
                            "and audio recordings, which cannot be told apart between them.\n"
                            "An analysis made from the same I/Q files cannot be played back afterwards.\n"),
              std::string::npos);
    // The folder cannot become empty while other analyses stay, so the question must not announce
    // its removal. The line for carrier view data is left out when there is none.
    EXPECT_EQ(question.find("The folder is deleted too"), std::string::npos);
    EXPECT_EQ(question.find("carrier view data"), std::string::npos);
}

TEST_F(Deletion, RecordingsProtectedFoldersAndFailures)
{
    const fs::path rec = dir / "rec";
    const fs::path an = rec / "analysis";
    fs::create_directories(an);
    write_text(an / "X.orl", "x");
    wav(rec, "a.wav", true);
    wav(rec, "b.wav", true);
    const std::string a = (rec / "a.wav").string();
    // Of the six entries only a.wav and b.wav may remain: the repeated a.wav counts once, and the
    // entry without a path, the missing file and the document itself are dropped. The protected
    // folders, one empty and one elsewhere, must not affect the result.
    DeletionPlan plan = make_plan((an / "X.orl").string(),
                                  {a, std::nullopt, (rec / "missing.wav").string(), a, (an / "X.orl").string(),
                                   (rec / "b.wav").string()},
                                  {std::string(), (dir / "elsewhere").string()});
    EXPECT_EQ(plan.iq_files, paths(rec, {"a.wav", "b.wav"}));
    EXPECT_EQ(plan.folders, (std::vector<std::string>{an.string(), rec.string()}));
    // Protecting the recording folder takes it off the list even though a planned file lies in it.
    EXPECT_EQ(make_plan((an / "X.orl").string(), {a}, {rec.string()}).folders, std::vector<std::string>{an.string()});

    if (geteuid() != 0) {  // root deletes anything
        // Deleting a file needs write permission on the folder that holds it. The two recordings
        // therefore fail, while X.orl, whose own folder keeps its mode, is not among the failures.
        chmod(rec.c_str(), 0555);
        DeletionResult r = execute(plan);
        // Restored before the checks, because the second execute and the clean-up of the temporary
        // folder need to write here.
        chmod(rec.c_str(), 0755);
        EXPECT_TRUE(r.incomplete());
        EXPECT_EQ(r.failed, paths(rec, {"a.wav", "b.wav"}));
        EXPECT_EQ(r.failure_reason, "Permission denied");
        EXPECT_EQ(r.kept_folders, std::vector<std::string>{rec.string()});
    }
    // The same plan now runs to its end, whether or not the block above has already deleted the
    // document.
    DeletionResult r = execute(plan);
    EXPECT_FALSE(r.incomplete());
    EXPECT_EQ(r.removed_folders, (std::vector<std::string>{an.string(), rec.string()}));
}

// The result is filled in by hand, so the wording is tested without touching the disk.
TEST_F(Deletion, ReportOfFailuresAndLockedFolders)
{
    DeletionResult r;
    r.deleted = {"/a"};
    // Seven failures, but the report names the first five after giving the full count.
    for (int i = 1; i <= 7; ++i)
        r.failed.push_back("/f" + std::to_string(i));
    r.failure_reason = "Device or resource busy";
    r.locked_folders = {{"/d", "Permission denied"}};
    EXPECT_TRUE(r.incomplete());
    EXPECT_EQ(r.description(), "1 file(s) deleted.\n\n7 file(s) could not be deleted, e.g.:\n    /f1\n    /f2\n"
                               "    /f3\n    /f4\n    /f5\nReason: Device or resource busy\n\n"
                               "Empty, but could not be removed:\n    /d\n    Reason: Permission denied");
    // A kept folder alone is no failure, unlike the failed files above.
    DeletionResult kept;
    kept.kept_folders = {"/k"};
    EXPECT_FALSE(kept.incomplete());
}

TEST_F(Deletion, WavJudgement)
{
    wav(dir, "iq.wav", true);
    wav(dir, "audio.wav", false);
    write_text(dir / "cut.wav", "RIFF\x24\0\0\0WAVEfmt ");  // still being written
    write_text(dir / "song.flac", "x");
    EXPECT_TRUE(_is_iq_recording((dir / "iq.wav").string()));
    EXPECT_FALSE(_is_iq_recording((dir / "audio.wav").string()));
    // A WAV whose header cannot be read to its end is judged to be I/Q, the judgement that keeps a
    // file out of the audio recordings in a plan.
    EXPECT_TRUE(_is_iq_recording((dir / "cut.wav").string()));
    EXPECT_FALSE(_is_iq_recording((dir / "song.flac").string()));
    // The double slash, the ".." step and the trailing slash are resolved in the text alone:
    // neither x nor y exists in this folder.
    EXPECT_EQ(_norm(dir.string() + "//x/../y/"), (dir / "y").string());
}

TEST_F(Deletion, DocumentPathWithoutFolder)
{
    const fs::path old = fs::current_path();
    // The working folder belongs to the whole process. It is set back before the checks, so that
    // later tests and the removal of the temporary folder do not run inside it.
    fs::current_path(dir);
    write_text(dir / "X.orl", "x");
    write_text(dir / "X_overview.png", "x");
    const DeletionPlan plan = make_plan("X.orl", {});
    const DeletionResult result = execute(plan);
    fs::current_path(old);
    // A bare file name has an empty parent path, and that is what the plan records.
    EXPECT_EQ(plan.folders, std::vector<std::string>{""});
    EXPECT_TRUE(plan.images.empty());  // a folder of no name is not listed
    EXPECT_EQ(result.deleted, std::vector<std::string>{"X.orl"});
    // The nameless folder is neither removed nor reported as kept, so the working folder survives.
    EXPECT_TRUE(result.removed_folders.empty() && result.kept_folders.empty());
    EXPECT_TRUE(fs::exists(dir));
}

// X.orl is not written here, so X_overview.png and X.png have no existing document to belong to.
TEST_F(Deletion, MissingDocumentOwnsNoImages)
{
    for (const char* f : {"X_overview.png", "X.png", "highres_7.png", "Z_overview.png"})
        write_text(dir / f, "x");
    const DeletionPlan plan = make_plan((dir / "X.orl").string(), {});
    EXPECT_EQ(plan.analysis_files, paths(dir, {"X.orl"}));
    // Alone in the folder: only the carrier-view image is taken.
    EXPECT_EQ(plan.images, paths(dir, {"highres_7.png"}));
    const DeletionResult result = execute(plan);
    // X.orl is reported as deleted although it was not there: a file already gone counts as
    // success.
    EXPECT_EQ(result.deleted, paths(dir, {"X.orl", "highres_7.png"}));
    EXPECT_TRUE(fs::exists(dir / "X_overview.png") && fs::exists(dir / "X.png"));
}

// Suffixes and the highres prefix are matched without regard to case. song.MP3 and the empty
// tune.flac are taken by suffix, with no look at their content.
TEST_F(Deletion, UpperCaseSuffixesAndAudioWithoutHeader)
{
    write_text(dir / "X.orl", "x");
    write_text(dir / "X_PIC.PNG", "x");
    write_text(dir / "HIGHRES_1.PNG", "x");
    wav(dir, "REC.WAV", false);
    write_text(dir / "song.MP3", "not an mp3 at all");
    write_text(dir / "tune.flac", "");
    const DeletionPlan plan = make_plan((dir / "X.orl").string(), {});
    // X_PIC.PNG was written first; the expected order is by name.
    EXPECT_EQ(plan.images, paths(dir, {"HIGHRES_1.PNG", "X_PIC.PNG"}));
    EXPECT_EQ(plan.audio_files, paths(dir, {"REC.WAV", "song.MP3", "tune.flac"}));
}

TEST_F(Deletion, RecordingsInASubfolderKeepTheAnalysisFolder)
{
    const fs::path an = dir / "an";
    fs::create_directories(an / "iq");
    write_text(an / "X.orl", "x");
    wav(an / "iq", "a.wav", true);
    const DeletionPlan plan = make_plan((an / "X.orl").string(), {(an / "iq" / "a.wav").string()});
    // The analysis folder comes before its own subfolder here, the reverse of the order seen with
    // carrier view data. It still contains iq when it is tried, so the first run keeps it and then
    // removes iq.
    EXPECT_EQ(plan.folders, (std::vector<std::string>{an.string(), (an / "iq").string()}));
    const DeletionResult first = execute(plan);
    EXPECT_EQ(first.kept_folders, std::vector<std::string>{an.string()});
    EXPECT_EQ(first.removed_folders, std::vector<std::string>{(an / "iq").string()});
    EXPECT_FALSE(first.incomplete());
    // Again: the analysis folder is empty now and goes.
    const DeletionResult second = execute(plan);
    EXPECT_EQ(second.removed_folders, std::vector<std::string>{an.string()});
    // The count of 2 is X.orl and a.wav, both deleted in the first run and counted again.
    EXPECT_EQ(second.description(), "2 file(s) deleted.\nFolder removed: " + an.string());
}

// Only files that still begin where the document says are planned; a file
// of the same name written since is another recording and stays.
TEST_F(Deletion, OnlyRecordingsThatBeginAtTheDocumentsDate)
{
    const fs::path rec = dir / "rec";
    wav(rec, "a.wav", true);
    wav(rec, "b.wav", true);
    data_container::DataContainer dc;
    // Must equal the start time that synth writes into its files by default, or a.wav would not
    // match either.
    const data_container::DateTime start{std::chrono::seconds{1710525600}};  // the synthetic default
    dc.append_file("a.wav", start, 100);
    // One second later than the file itself says, which is enough to make it another recording.
    dc.append_file("b.wav", start + std::chrono::seconds(1), 100);
    dc.append_file("gone.wav", start, 100);
    // An entry without a file name gets no place in the result, hence 3 results for 4 entries.
    dc.append_file(std::nullopt, start + std::chrono::seconds(2), 0);
    dc.file_list[0].path = (rec / "a.wav").string();
    dc.file_list[1].path = (rec / "b.wav").string();
    dc.file_list[2].path = (rec / "gone.wav").string();
    const auto found = matching_recordings(dc);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (rec / "a.wav").string());
    // Entries that do not match keep their place as empty values, so the positions still follow
    // the document's files.
    EXPECT_FALSE(found[1]);
    EXPECT_FALSE(found[2]);
}

TEST_F(Deletion, ListingNamesEveryFileAndMarksThoseOutsideTheFolder)
{
    const fs::path an = dir / "an";
    const fs::path rec = dir / "rec";
    fs::create_directories(an);
    write_text(an / "X.orl", "x");
    wav(rec, "a.wav", true);
    const auto plan = make_plan((an / "X.orl").string(), {(rec / "a.wav").string()});
    // The document lies inside the analysis folder and so carries no mark; the recording in rec
    // does.
    EXPECT_EQ(plan.file_listing(), "Files:\n    " + (an / "X.orl").string() + "\n    " + (rec / "a.wav").string() +
                                       "  (outside the analysis folder)");
    // a name of a direction of its own is set in isolated
    wav(rec, "\u05e9\u05dc\u05d5\u05dd.wav", true);
    const auto hebrew = make_plan((an / "X.orl").string(), {(rec / "\u05e9\u05dc\u05d5\u05dd.wav").string()});
    // U+2068 and U+2069 isolate the direction of the path between them, so a right-to-left name
    // cannot reorder the note that follows. The plain path above gets no such marks.
    EXPECT_EQ(hebrew.file_listing(), "Files:\n    " + (an / "X.orl").string() + "\n    \u2068" +
                                         (rec / "\u05e9\u05dc\u05d5\u05dd.wav").string() +
                                         "\u2069  (outside the analysis folder)");
}
