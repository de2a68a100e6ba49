#include "ui/gui_helpers.h"

#include "base/helpers.h"
#include "os/osapi_fontname.h"
#include "ui/query_dialog.h"

#include <QChar>
#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace helpers {
namespace {

// Decodes one UTF-8 code point (an invalid byte stands for itself).
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    return cp;
}

} // namespace

int get_character_width(const QString& font_name, int pixel_size)
{
    QFont font(osapi_fontname::font_family(font_name));
    font.setPixelSize(pixel_size);
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("X"));
}

double estimate_text_width(std::string_view s, double scaling)
{
    double width = 0.0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = next_code_point(s, i);
        if (QChar::isDigit(c))
            width += 0.18;
        else if (QChar::isUpper(c))
            width += 0.22;
        else if (QChar::isLower(c))
            width += 0.17;
        else if (QChar::isSpace(c))
            width += 0.12;
        else
            width += 0.25;
    }
    return width * scaling;
}

void handle_corrupt_file(const std::filesystem::path& current_file_path)
{
    handle_corrupt_file(current_file_path,
                        [](const std::string& title, const std::string& text) { query_dialog::dialog_ok(title, text); });
}

} // namespace helpers
