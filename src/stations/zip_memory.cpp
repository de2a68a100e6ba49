#include "stations/zip_memory.h"

#include "base/user_text.h"

#include <fmt/format.h>
#include <zip.h>

namespace zip_memory {

namespace {

std::string error_text(zip_error_t* error)
{
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

} // namespace

struct Archive::Handle {
    zip_t* zip = nullptr;
    ~Handle()
    {
        if (zip)
            zip_discard(zip);
    }
};

Archive::Archive(std::string_view bytes) : handle_(std::make_unique<Handle>())
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source)
        throw ZipError("The archive cannot be read: " + error_text(&error));
    handle_->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!handle_->zip) {
        zip_source_free(source);
        throw ZipError("File is not a zip file: " + error_text(&error));
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(handle_->zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(handle_->zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        names_.emplace_back(name ? name : "");
    }
}

Archive::~Archive() = default;

void Archive::read_member(std::size_t index, const std::function<void(std::string_view)>& sink,
                          std::uint64_t max_bytes) const
{
    const std::string name = user_text::isolated(names_.at(index));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle_->zip, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size > max_bytes)
        throw ZipError(fmt::format("The member {} of the archive is larger than {} MiB.", name, max_bytes >> 20));
    zip_file_t* file = zip_fopen_index(handle_->zip, index, 0);
    if (!file)
        throw ZipError("Bad member " + name + " of the archive: " + zip_strerror(handle_->zip));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> member(file, zip_fclose);
    std::string buffer(1 << 16, '\0');
    std::uint64_t total = 0;
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0)
            throw ZipError("Bad member " + name + " of the archive: " + zip_file_strerror(file));
        if (n == 0)
            return;
        total += static_cast<std::uint64_t>(n);
        if (total > max_bytes)
            throw ZipError(fmt::format("The member {} of the archive is larger than {} MiB.", name, max_bytes >> 20));
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

} // namespace zip_memory
