// What each way of opening makes of each kind of file: judged on the
// descriptor it opened, never waiting on a FIFO or a device.
#include "base/file_access.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using file_access::Refused;
using Why = Refused::Why;

// The reason `open` refused with, none when it opened.
std::optional<Why> refusal(const std::function<void()>& open)
{
    // Only Refused is turned into a reason. Any other exception passes through and fails the test.
    try {
        open();
        return std::nullopt;
    } catch (const Refused& refused) {
        return refused.why();
    }
}

TEST(FileAccess, EachKindIsJudgedOnWhatWasOpenedAndNoneIsWaitedOn)
{
    TempDir dir;
    const fs::path plain = dir.path() / "plain.json";
    std::ofstream(plain) << "{\"a\": 1}";
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0) << std::strerror(errno);
    fs::create_directory(dir.path() / "folder");
    // Opening follows this link, so the result is judged on the device behind it and not on the
    // link.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_symlink(plain, dir.path() / "link");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir.path() / "socket").string();
    // The path must be strictly shorter than the array, which leaves room for the closing zero
    // that the zeroed struct already holds.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
    // Binding is what creates the socket file in the folder. Such a file cannot be opened with
    // open, hence no kind in its row below.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        std::optional<file_access::Kind> opened;  // by open_for_reading; none: refused
        std::optional<Why> regular;               // open_regular's and open_regular_to_change's refusal
    };
    using file_access::Kind;
    const Case cases[] = {
        {"plain.json", Kind::regular, std::nullopt},
        {"link", Kind::regular, std::nullopt},
        {"fifo", Kind::fifo, Why::not_regular},
        {"folder", Kind::folder, Why::not_regular},
        {"zero", Kind::device, Why::not_regular},
        {"socket", std::nullopt, Why::not_regular},
        {"missing", std::nullopt, Why::missing},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / c.name;
        // Stays empty when opening throws, which is what the rows without a kind expect.
        std::optional<Kind> kind;
        const auto why = refusal([&] { kind = file_access::open_for_reading(path).kind(); });
        EXPECT_EQ(kind, c.opened) << c.name;
        // When even open_for_reading refuses, its reason must be the same one the stricter
        // functions give.
        if (!c.opened) {
            EXPECT_EQ(why, c.regular) << c.name;
        }
        EXPECT_EQ(refusal([&] { file_access::open_regular(path); }), c.regular) << c.name;
        EXPECT_EQ(refusal([&] { file_access::read_file(path, 1 << 20); }), c.regular) << c.name;
        // Passing false asks for no new file, so "missing" is refused here just as it is for
        // reading.
        EXPECT_EQ(refusal([&] { file_access::open_regular_to_change(path, false); }), c.regular) << c.name;
    }
    EXPECT_EQ(file_access::read_file(dir.path() / "link", 1 << 20), "{\"a\": 1}");
    // The same link opened fine above. Only the explicit request to refuse links changes the
    // outcome.
    EXPECT_EQ(refusal([&] { file_access::open_regular(dir.path() / "link", file_access::Links::refuse); }), Why::link);
    // The file holds 8 bytes, so a limit of 7 is one too few.
    EXPECT_EQ(refusal([&] { file_access::read_file(plain, 7); }), Why::too_large);
    // The size would be 0 if one of the opens for change had emptied the file.
    EXPECT_EQ(fs::file_size(plain), 8u);  // opened to change, nothing written
    ::close(listening);
}

TEST(FileAccess, AFileToChangeIsMadeOnlyWhenAsked)
{
    TempDir dir;
    const fs::path path = dir.path() / "v.orcd";
    EXPECT_EQ(refusal([&] { file_access::open_regular_to_change(path, false); }), Why::missing);
    // The refused call must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(path));
    const file_access::OpenedFile made = file_access::open_regular_to_change(path, true);
    EXPECT_TRUE(made.regular());
    EXPECT_EQ(made.size(), 0u);
    // The result 0 stands for success.
    EXPECT_EQ(file_access::write_all(made.fd(), "rows"), 0);
    // Reads through the path while made is still open, so the bytes must already have reached the
    // file.
    EXPECT_EQ(file_access::read_file(path, 16), "rows");
}

}  // namespace
