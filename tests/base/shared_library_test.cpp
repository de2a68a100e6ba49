/*
 * Checks loading a shared library from a list of candidate names and looking up functions in it,
 * using the C library as one that is present. A Library is built from the names, then resolve
 * fills a typed function pointer or throws. The functions template builds on both: it runs a fill
 * callback once and returns a shared table, or null when that fails.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Returns the loader's message, or an empty string if a library did load. Exceptions other than
// runtime_error pass through and fail the test.
std::string error_of(std::initializer_list<const char*> names)
{
    try {
        shared_library::Library library(names);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(SharedLibrary, TakesTheFirstNameTheLoaderFinds)
{
    // The first name fails and the second loads, so one missing candidate is not an error.
    const shared_library::Library library({"libostrela-missing.so.0", "libc.so.6"});
    std::size_t (*length)(const char*) = nullptr;
    library.resolve(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, NamesEveryLibraryItCouldNotLoad)
{
    const std::string error = error_of({"libostrela-missing.so.0", "libostrela-absent.so.1"});
    // rfind with position 0 only matches at the start, so this is a prefix check.
    EXPECT_EQ(error.rfind("Cannot load ", 0), 0u) << error;
    EXPECT_NE(error.find("libostrela-missing.so.0"), std::string::npos) << error;
    EXPECT_NE(error.find("libostrela-absent.so.1"), std::string::npos) << error;
}

TEST(SharedLibrary, AMissingFunctionIsAnError)
{
    const shared_library::Library library({"libc.so.6"});
    void (*missing)() = nullptr;
    EXPECT_THROW(library.resolve(missing, "ostrela_no_such_function"), std::runtime_error);
    // A failed lookup must leave the caller's pointer untouched.
    EXPECT_EQ(missing, nullptr);
}

struct LibcApi {
    std::size_t (*length)(const char*);
};
struct MissingApi {
    void (*missing)();
};

TEST(SharedLibrary, FunctionTablesAreMadeOnceOrNotAtAll)
{
    // The plus sign turns the captureless lambda into a plain function pointer.
    const auto fill_libc = +[](const shared_library::Library& library, LibcApi& api) {
        library.resolve(api.length, "strlen");
    };
    const LibcApi* libc = shared_library::functions<LibcApi>({"libc.so.6"}, fill_libc);
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(libc->length("three"), 5u);
    // The same address shows that the table was kept rather than built again.
    EXPECT_EQ(shared_library::functions<LibcApi>({"libc.so.6"}, fill_libc), libc);

    // Static, because the captureless lambda below could not otherwise reach it. Reasons are
    // appended, so a second report would double the text and fail the final comparison.
    static std::string why;
    const auto fill_missing = +[](const shared_library::Library& library, MissingApi& api) {
        library.resolve(api.missing, "ostrela_no_such_function");
    };
    const auto tell = +[](const std::string& reason) { why += reason; };
    EXPECT_EQ(shared_library::functions<MissingApi>({"libc.so.6"}, fill_missing, tell), nullptr);
    EXPECT_EQ(shared_library::functions<MissingApi>({"libc.so.6"}, fill_missing, tell), nullptr);
    EXPECT_EQ(why, "libc.so.6 has no function ostrela_no_such_function");
}

} // namespace
