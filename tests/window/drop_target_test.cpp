/*
 * Turns lists of dropped paths into decisions and checks the action and the argument each one
 * carries. The paths lead to real files and folders in a temporary directory, since the outcome
 * depends on what is on disk. The argument is a variant: one path for a load or a folder import, a
 * list for a file import, and the hint text or nothing when the drop is ignored.
 */
#include "window/drop_target.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using drop_target::Decision;

namespace {

struct Tree {
    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it; the directory goes when the Tree
    // does.
    fs::path root = dir.path().toStdString();

    std::string file(const std::string& relative)
    {
        const fs::path p = root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    std::string folder(const std::string& relative)
    {
        fs::create_directories(root / relative);
        return (root / relative).string();
    }
};

// Any other alternative gives an empty string, so a wrong kind of argument fails the comparison
// instead of throwing.
std::string path_of(const Decision& d)
{
    const auto* p = std::get_if<std::string>(&d.argument);
    return p ? *p : "";
}

} // namespace

TEST(DropTarget, AnAnalysisWinsOverAFolderAndAFolderOverRecordings)
{
    Tree t;
    const auto rec = t.file("a/A.WAV");
    const auto doc = t.file("b/first.ORL");
    const auto doc2 = t.file("b/second.orl");
    const auto folder = t.folder("c");
    // The recording makes c count as a folder to import; an empty folder would be passed over.
    t.file("c/x.raw");
    EXPECT_EQ(drop_target::decide({rec, folder, doc}).action, drop_target::LOAD);
    EXPECT_EQ(path_of(drop_target::decide({rec, folder, doc})), doc);
    EXPECT_EQ(path_of(drop_target::decide({doc, doc2})), doc);
    const auto d = drop_target::decide({rec, folder});
    EXPECT_EQ(d.action, drop_target::IMPORT_FOLDER);
    EXPECT_EQ(path_of(d), folder);
}

TEST(DropTarget, NewestAnalysisOfAFolderLoads)
{
    Tree t;
    const auto older = t.file("f/older.orl");
    const auto newer = t.file("f/newer.orl");
    t.file("f/rec.wav");
    // Both files are written moments apart and could share a timestamp, so an hour's difference
    // makes the order certain.
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
    const auto d = drop_target::decide({t.root / "f"});
    EXPECT_EQ(d.action, drop_target::LOAD);
    EXPECT_EQ(path_of(d), newer);
}

TEST(DropTarget, RecordingsInDropOrderOtherFilesLeftOut)
{
    Tree t;
    const auto a = t.file("A.WAV");
    const auto notes = t.file("notes.txt");
    const auto b = t.file("B.raw");
    const auto empty = t.folder("empty");
    // The empty folder comes first yet does not claim the drop, and notes.txt is skipped, which
    // leaves {a, b}.
    const auto d = drop_target::decide({empty, a, notes, b});
    EXPECT_EQ(d.action, drop_target::IMPORT_FILES);
    EXPECT_EQ(std::get<std::vector<std::string>>(d.argument), (std::vector<std::string>{a, b}));
}

TEST(DropTarget, NothingUsableGivesTheHintOrSilence)
{
    Tree t;
    const auto notes = t.file("notes.txt");
    const auto nested = t.folder("outer");
    t.file("outer/inner/doc.orl");
    const auto orl_folder = t.folder("looks.orl");
    const std::string hint = drop_target::HINT;
    const struct {
        std::vector<std::string> paths;
        // No value means the decision must carry monostate. Folders alone are ignored silently,
        // but one loose file beside them, as in {nested, notes}, brings the hint.
        std::optional<std::string> argument;
    } cases[] = {
        {{notes}, hint},
        {{(t.root / "vanished.orl").string()}, hint},
        {{nested}, std::nullopt},            // documents in subfolders are not looked for
        {{orl_folder}, std::nullopt},        // a folder named .orl is a folder
        {{nested, notes}, hint},
    };
    for (const auto& c : cases) {
        const auto d = drop_target::decide(c.paths);
        EXPECT_EQ(d.action, drop_target::IGNORE) << c.paths.front();
        if (c.argument)
            EXPECT_EQ(path_of(d), *c.argument) << c.paths.front();
        else
            EXPECT_TRUE(std::holds_alternative<std::monostate>(d.argument)) << c.paths.front();
    }
}

TEST(DropTarget, UnreadableFolderHoldsNothing)
{
    // The path does not exist; an exception from either call would fail the test too.
    EXPECT_FALSE(drop_target::newest_analysis_in("/nonexistent/folder"));
    EXPECT_FALSE(drop_target::_holds_recordings("/nonexistent/folder"));
}
