// Draws the widgets the browser client imitates (buttons, text inputs,
// slider, switch, popup panel, check boxes) with our own widgets and style,
// offscreen, and writes them as the theme atlas the server cuts:
//   RESOURCES/remote_theme/images/defaulttheme.atlas and defaulttheme-0.png
// plus RESOURCES/color1.atlas and color2.atlas over the colour buttons'
// pressed images. Usage: remote_theme RESOURCES_DIR
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The name becomes the region's key in the atlas, and the order of the pieces in main's vector is
// their order from the top of the image.
struct Piece {
    std::string name;
    QImage image;
};

// QWidget::grab renders a widget that was never shown, so the pieces need no window. One pixel
// format for all keeps their alpha.
QImage grab(QWidget& w, QSize size)
{
    w.resize(size);
    return w.grab().toImage().convertToFormat(QImage::Format_RGBA8888);
}

QImage button(bool pressed, bool enabled)
{
    QPushButton b;
    // Sets the pressed look without a click, which also works on a disabled button;
    // button_disabled_pressed depends on that.
    b.setDown(pressed);
    b.setEnabled(enabled);
    return grab(b, {64, 32});
}

QImage text_input(bool active, bool enabled)
{
    QLineEdit field;
    field.setEnabled(enabled);
    field.resize(64, 32);
    QImage image(field.size(), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The style is called directly instead of grabbing the field, because a field that is never
    // shown cannot take focus. Here the focused look is just a state flag, and the panel primitive
    // leaves out text and cursor.
    QStyleOptionFrame opt;
    opt.initFrom(&field);
    opt.rect = field.rect();
    // initFrom does not set the line width, and Qt's common style draws no frame around the panel
    // when it is 0.
    opt.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &field);
    opt.state |= QStyle::State_Sunken;
    if (active)
        opt.state |= QStyle::State_HasFocus;
    field.style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, &field);
    return image;
}

// The slider's handle or its horizontal track, as the style draws them.
QImage slider_part(QStyle::SubControl part, bool enabled, QSize size)
{
    gui::ValueSlider slider(0, 1, 0.01);
    slider.setOrientation(Qt::Horizontal);
    slider.setEnabled(enabled);
    slider.resize(size);
    QStyleOptionSlider opt;
    opt.initFrom(&slider);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.sliderPosition = 50;
    opt.sliderValue = 50;
    // Limits the drawing to the wanted part, so the track comes out without a handle over it. With
    // the value at 50 of 0 to 100, the handle is drawn away from both ends.
    opt.subControls = part;
    opt.rect = QRect(QPoint(0, 0), size);
    const QRect box = part == QStyle::SC_SliderHandle
                          ? slider.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &slider)
                          : slider.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &slider);
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    slider.style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, &slider);
    p.end();
    // The piece takes the size the style gives the part; the size argument is only the slider it
    // is laid out in.
    return image.copy(box);
}

QImage switch_background(bool enabled)
{
    // Only the checked look is taken, as the atlas has no region for an unchecked one. The empty
    // text keeps a label out of the image.
    gui::Switch s;
    s.setChecked(true);
    s.setText(QString());
    s.setEnabled(enabled);
    return grab(s, {64, 32});
}

QImage switch_knob(bool enabled)
{
    QPushButton knob;
    knob.setEnabled(enabled);
    return grab(knob, {32, 32});
}

// The popup's panel without its title and rule: its background alone.
QImage popup_panel()
{
    QWidget host;
    auto* popup = new gui::Popup(QString(), nullptr, QSize(100, 100), &host);
    const auto* panel = popup->findChild<QFrame*>("popupPanel");
    QImage image(64, 64, QImage::Format_RGBA8888);
    // A flat fill from the palette: the panel is only asked for its colour, never rendered, so a
    // border or rounded corners would not appear. The popup must have a QFrame child named
    // popupPanel.
    image.fill(panel->palette().color(QPalette::Window));
    return image;
}

QImage check_box(bool on)
{
    QCheckBox box;
    box.setChecked(on);
    // With no style option, a style may hand back the 0 by 0 size it was given. That size is valid
    // but empty, so both tests are needed to reach the 20 by 20 fallback.
    const QSize size = box.style()->sizeFromContents(QStyle::CT_CheckBox, nullptr, QSize(0, 0), &box);
    return grab(box, size.isValid() && !size.isEmpty() ? size : QSize(20, 20));
}

// Replaces any earlier file, and binary mode keeps the line ends as given. The directory must
// already exist; if the file cannot be opened the result is false.
bool write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: remote_theme RESOURCES_DIR\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Must come after the platform is set, which it reads when constructed, and before the pieces
    // below, since no widget can be created without it.
    QApplication app(argc, argv);
    const fs::path resources = argv[1];

    const std::vector<Piece> pieces{
        {"button", button(false, true)},
        {"button_pressed", button(true, true)},
        {"button_disabled", button(false, false)},
        {"button_disabled_pressed", button(true, false)},
        {"textinput", text_input(false, true)},
        {"textinput_active", text_input(true, true)},
        {"textinput_disabled", text_input(false, false)},
        {"slider_cursor", slider_part(QStyle::SC_SliderHandle, true, {120, 32})},
        {"slider_cursor_disabled", slider_part(QStyle::SC_SliderHandle, false, {120, 32})},
        {"sliderh_background", slider_part(QStyle::SC_SliderGroove, true, {120, 32})},
        {"sliderh_background_disabled", slider_part(QStyle::SC_SliderGroove, false, {120, 32})},
        {"switch-background", switch_background(true)},
        {"switch-background_disabled", switch_background(false)},
        {"switch-button", switch_knob(true)},
        {"switch-button_disabled", switch_knob(false)},
        {"modalview-background", popup_panel()},
        {"checkbox_on", check_box(true)},
        {"checkbox_off", check_box(false)},
    };

    // One row after another, one pixel apart; y of a region counts from the bottom.
    int width = 0;
    int height = 0;
    // The atlas is as wide as its widest piece and as high as all of them plus one pixel each, the
    // last included: two pieces of 64 by 32 need 64 by 66.
    for (const auto& piece : pieces) {
        width = std::max(width, piece.image.width());
        height += piece.image.height() + 1;
    }
    QImage atlas(width, height, QImage::Format_RGBA8888);
    // A new QImage holds undefined pixels, and the gaps and the space beside narrower pieces are
    // never drawn over.
    atlas.fill(Qt::transparent);
    QPainter painter(&atlas);
    std::string json = "{\"defaulttheme-0.png\": {";
    int top = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QImage& image = pieces[i].image;
        painter.drawImage(0, top, image);
        // In that 66 high example the first piece has top 0 and y 66 - 0 - 32 = 34, the second top
        // 33 and y 66 - 33 - 32 = 1.
        const int y = height - top - image.height();
        // Names go in without escaping, so they must hold no quotes or backslashes.
        json += (i ? ", \"" : "\"") + pieces[i].name + "\": [0, " + std::to_string(y) + ", "
                + std::to_string(image.width()) + ", " + std::to_string(image.height()) + "]";
        top += image.height() + 1;
    }
    painter.end();
    json += "}}\n";

    const fs::path images = resources / "remote_theme" / "images";
    fs::create_directories(images);
    // The image is saved first; if that fails, the atlas text is not written.
    if (!atlas.save(QString::fromStdString((images / "defaulttheme-0.png").string()), "PNG")
        || !write_text(images / "defaulttheme.atlas", json)) {
        std::fprintf(stderr, "remote_theme: cannot write %s\n", images.c_str());
        return 1;
    }
    for (const char* color : {"color1", "color2"}) {
        const fs::path png = resources / color / "button_pressed.png";
        const QImage pressed(QString::fromStdString(png.string()));
        // A missing or unreadable image is passed over without an error, and an atlas already
        // there for that colour stays as it was.
        if (pressed.isNull())
            continue;
        // One region covers the whole image, so y is 0 from either edge. A 10 by 20 image gives
        // [0, 0, 10, 20], under a path relative to the directory the atlas is written to.
        const std::string description = "{\"" + std::string(color) + "/button_pressed.png\": {\"button_pressed\": [0, 0, "
                                        + std::to_string(pressed.width()) + ", " + std::to_string(pressed.height())
                                        + "]}}\n";
        if (!write_text(resources / (std::string(color) + ".atlas"), description)) {
            std::fprintf(stderr, "remote_theme: cannot write the %s atlas\n", color);
            return 1;
        }
    }
    return 0;
}
