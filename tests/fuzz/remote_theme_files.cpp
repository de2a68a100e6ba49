// The theme files the Web Interface cuts its widget images from: the input
// is an atlas description, a line "%%", then the PNG image it names
// "defaulttheme-0.png". Cutting the theme's images and the colour buttons'
// gives images that decode to the regions' sizes, or a ThemeError that names
// the file (nothing else may escape).
#include "fuzz_support.h"

#include "remote/remote_theme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    const std::string_view input = fuzz::text(data, size);
    const auto split = input.find("\n%%\n");
    // an atlas names its images beside it
    if (split == std::string_view::npos || input.substr(0, split).find_first_of("/\\") != std::string_view::npos)
        return 0;
    const fs::path resources = fuzz::scratch() / "resources";
    fs::remove_all(resources);
    const fs::path images = resources / "remote_theme" / "images";
    // each file written from the input (a copy's sendfile may be cut short by a signal)
    const std::string_view atlas = input.substr(0, split);
    const std::string_view png = input.substr(split + 4);
    fuzz::write_file(images / "defaulttheme.atlas", atlas);
    fuzz::write_file(images / "defaulttheme-0.png", png);
    fuzz::write_file(resources / "color1.atlas", atlas);
    fuzz::write_file(resources / "defaulttheme-0.png", png);

    remote_theme::ImageMap cut;
    remote_theme::RegionMap regions;
    try {
        regions = remote_theme::atlas_regions(images / "defaulttheme.atlas");
        cut = remote_theme::theme_images(resources / "remote_theme");
        cut.merge(remote_theme::color_images(resources));
    } catch (const remote_theme::ThemeError& e) {
        if (std::string_view(e.what()).find(resources.string()) == std::string_view::npos)
            __builtin_trap();
        return 0;
    }
    for (const auto& [served, png] : cut) {
        const std::string region_name = served == "color1_button_pressed" ? "button_pressed" : served;
        // the region of the last image that has one of the name
        const remote_theme::Region* region = nullptr;
        for (const auto& [file, named] : regions)
            for (const auto& [name, r] : named)
                if (name == region_name) {
                    region = &r;
                    break;
                }
        const remote_theme::Image image = remote_theme::decode_png(png);
        if (!region || image.width != region->width || image.height != region->height)
            __builtin_trap();
    }
    return 0;
}
