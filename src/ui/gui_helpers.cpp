/*
 * Measures a character of a named font and shows store_file's messages about an unreadable file in
 * message boxes.
 */
#include "ui/gui_helpers.h"

#include "base/store_file.h"
#include "os/osapi_fontname.h"
#include "ui/query_dialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace helpers {
int get_character_width(const QString& font_name, int pixel_size)
{
    QFont font(osapi_fontname::font_family(font_name));
    // The size must be above 0; Qt refuses others and leaves the font as it was.
    font.setPixelSize(pixel_size);
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("X"));
}

void handle_corrupt_file(const std::filesystem::path& current_file_path)
{
    store_file::handle_corrupt_file(current_file_path, [](const std::string& title, const std::string& text) {
        query_dialog::dialog_ok(title, text);
    });
}

} // namespace helpers
