#include "base/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace shared_library {

Library::Library(std::initializer_list<const char*> names)
{
    std::string errors;
    for (const char* name : names) {
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            name_ = name;
            return;
        }
        const char* error = ::dlerror();
        errors += errors.empty() ? "" : "; ";
        errors += error ? error : name;
    }
    throw std::runtime_error("Cannot load " + errors);
}

void* Library::symbol(const char* name) const
{
    void* s = ::dlsym(handle_, name);
    if (!s)
        throw std::runtime_error(name_ + " has no function " + name);
    return s;
}

} // namespace shared_library
