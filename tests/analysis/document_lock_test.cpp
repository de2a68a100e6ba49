#include "analysis/document_lock.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A holder the way another instance holds a document: flock sees a lock
// taken through a descriptor of its own as another holder, as it would in
// another process.
class OtherInstance {
public:
    explicit OtherInstance(const fs::path& document)
        : fd_(::open(document_lock::lock_path_for(document).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    // Ends without letting go in order, as a crashed instance: the file stays.
    ~OtherInstance() { ::close(fd_); }
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

struct DocumentLock : testing::Test {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    TempDir folder;
    fs::path document = folder.path() / "rec_f10k.orl";
    void SetUp() override { std::ofstream(document) << "{}"; }
};

} // namespace

TEST_F(DocumentLock, AHoldIsSharedInTheProcessAndKeepsOtherInstancesOut)
{
    EXPECT_FALSE(document_lock::is_held(document));
    auto first = document_lock::acquire(document);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(document_lock::acquire(document), first);
    EXPECT_TRUE(document_lock::is_held(document));
    {
        OtherInstance other(document);
        EXPECT_FALSE(other.locked());
    }
    const fs::path lock = first->lock_path;
    EXPECT_EQ(lock.parent_path(), home.path() / ".ostrela" / "locks");
    EXPECT_TRUE(fs::exists(lock));
    first.reset();
    EXPECT_FALSE(document_lock::is_held(document));
    EXPECT_FALSE(fs::exists(lock));
    OtherInstance other(document);
    EXPECT_TRUE(other.locked());
}

TEST_F(DocumentLock, AnotherInstancesHoldIsRefusedUntilItEnds)
{
    std::optional<OtherInstance> other(std::in_place, document);
    ASSERT_TRUE(other->locked());
    EXPECT_TRUE(document_lock::is_held(document));
    EXPECT_EQ(document_lock::acquire(document), nullptr);
    // it ends without removing its lock file, as a crashed instance does
    other.reset();
    EXPECT_TRUE(fs::exists(document_lock::lock_path_for(document)));
    EXPECT_FALSE(document_lock::is_held(document));
    EXPECT_NE(document_lock::acquire(document), nullptr);
}

// The same document reached through a linked folder, by a relative path,
// or not written yet.
TEST_F(DocumentLock, EveryPathOfTheDocumentIsTheSameDocument)
{
    const fs::path link = folder.path() / "link";
    fs::create_directory_symlink(folder.path(), link);
    const auto hold = document_lock::acquire(link / document.filename());
    ASSERT_NE(hold, nullptr);
    EXPECT_TRUE(document_lock::is_held(document));
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    EXPECT_TRUE(document_lock::is_held(document.filename()));
    fs::current_path(previous);

    const fs::path unwritten = folder.path() / "live_f10k_1.orl";
    const auto held = document_lock::acquire(unwritten);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, hold);
    EXPECT_TRUE(document_lock::is_held(link / unwritten.filename()));
}
