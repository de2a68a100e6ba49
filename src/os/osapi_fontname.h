// Font files the program draws text with, per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QString;

namespace osapi_fontname {

// Fixed when the module is loaded.
const std::string& os_platform_system();  // "Windows", "Linux", "Darwin", ...
bool os_interpreted();                    // developer run
const std::string& os_locale();           // Windows user-interface locale ("ja_JP"), else ""

// Proportional font of text drawn into pictures.
std::string get_text_font_name();
// Font of entry fields and list entries that show user data.
std::string get_local_text_font();
// Fixed-width font of tabular lists.
std::string get_fixed_font_name();
// The toolkit's own label font (Roboto), for text the program paints itself.
std::string get_label_font_name();

// The font file a name of the functions above stands for: absolute paths stay,
// bare file names and "data/fonts/<file>" names are looked up in the fonts
// folder that the build lays out in `resources` (Roboto Mono, which Debian
// does not ship, is served by Liberation Mono).
std::filesystem::path resolve_font_file(const std::string& font_name,
                                        const std::filesystem::path& resources);
std::filesystem::path resolve_font_file(const std::string& font_name);

// The Qt family of a font name or font file (registered on first use);
// a name that is no font file is taken as a family name. A font file is
// registered under its family with private_family_prefix in front, so a
// font of the same family installed on the machine never stands in for it.
// Every family registered from a font file falls back to the program's
// symbols font (NotoSansSymbols2-Regular.ttf, which has the signs of control
// characters that none of its text fonts has) before any font of the
// machine (QFont::insertSubstitution).
// Any thread: the table of registered names is guarded.
QString font_family(const QString& font_name);

inline constexpr std::string_view private_family_prefix = "Ostrela ";

// Registers the program's fonts and makes its text font the application's
// default (at the default's size), so that what the program draws never
// depends on the fonts of the machine. On the GUI thread, once the
// QGuiApplication exists and before other threads draw text.
void use_program_fonts();

// A copy of the TrueType/OpenType font `font` whose family names begin with
// `prefix`; none when `font` is no single font with a readable name table.
std::optional<std::string> with_family_prefix(std::string_view font, std::string_view prefix);

} // namespace osapi_fontname
