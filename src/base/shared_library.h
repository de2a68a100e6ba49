// A shared library opened at run time. The program links none of the
// libraries it needs only now and then (the update check's HTTP client,
// the secret service client), so no start pays for loading and linking them
// and everything they pull in.
#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

namespace shared_library {

class Library {
public:
    // The first of `names` the loader finds; std::runtime_error with the
    // loader's message when there is none. The library stays loaded for the
    // rest of the process.
    explicit Library(std::initializer_list<const char*> names);

    // Sets `slot` to the function `name`; std::runtime_error when the
    // library lacks it.
    template <class F>
    void resolve(F& slot, const char* name) const
    {
        slot = reinterpret_cast<F>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string name_;
};

// A table of a library's functions, filled by `fill` from the first of
// `names` at the first call for this table type and kept for the process;
// nullptr when the library or one of its functions is missing (`missing`,
// if given, is told why, once).
template <class Api>
const Api* functions(std::initializer_list<const char*> names, void (*fill)(const Library&, Api&),
                     void (*missing)(const std::string&) = nullptr)
{
    static const std::optional<Api> api = [&]() -> std::optional<Api> {
        try {
            const Library library(names);
            Api table{};
            fill(library, table);
            return table;
        } catch (const std::runtime_error& e) {
            if (missing)
                missing(e.what());
            return std::nullopt;
        }
    }();
    return api ? &*api : nullptr;
}

} // namespace shared_library
