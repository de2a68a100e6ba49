/*
 * Builds the panel's widgets once, in the constructor, and sends each press on through one stored
 * callback. The optional arguments settle which controls exist or can be pressed, and the panel's
 * fixed height. A channel press first sets the checked states of the channel buttons, then calls
 * back; the setters later only replace the labels' markup.
 */
#include "carrierview/carrier_info_box.h"

#include "ui/gui_widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace carrier_info_box {

// The doubled ampersand is Qt's escape: a single one in a button's text would mark a shortcut key.
const std::vector<std::pair<std::string, const char*>> CHANNEL_TEXTS = {
    {"ab", "Ch 1&&2"}, {"a", "Ch 1"}, {"b", "Ch 2"}, {"combined", "Comb"}};

namespace {

const char* channel_text(const std::string& selection)
{
    for (const auto& [s, text] : CHANNEL_TEXTS)
        if (s == selection)
            return text;
    throw std::invalid_argument("no channel button for the selection " + selection);
}

// The button has no parent yet; the layout it is added to gives it one, and with it an owner.
QPushButton* toggle(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    return button;
}

}  // namespace

CarrierInfoBox::CarrierInfoBox(const std::string& iq_channel_selection,
                               const std::optional<std::vector<std::string>>& iq_channel_selections,
                               Callback callback, std::optional<bool> xray_state, std::optional<bool> auto_nc_state,
                               QWidget* parent)
    : QWidget(parent), _callback(std::move(callback))
{
    // A list of one selection counts as no choice: its text is not looked up, and the panel is
    // lower by the 25 of the channel row (143 - 25 = 118).
    const bool multi_channel = iq_channel_selections && iq_channel_selections->size() > 1;
    setFixedSize(gui::dp(220), gui::dp(multi_channel ? 143 : 118));
    const int channel_select_box_height = multi_channel ? gui::dp(25) : 0;

    auto* box = gui::vbox(this, gui::dp(3));
    box->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    _title = new gui::MarkupLabel("Carrier View");
    _title->setObjectName("carrier_view_title");
    _info = new gui::MarkupLabel;
    _info->setObjectName("carrier_view_infotext");
    auto* channel_select_box = new QWidget;
    channel_select_box->setObjectName("channel_select_box");
    channel_select_box->setFixedHeight(channel_select_box_height);
    auto* channel_row = gui::hbox(channel_select_box);
    auto* toggles = gui::hbox(nullptr);
    _xray = toggle("X-Ray Mode");
    _xray->setObjectName("xray_mode_button");
    _auto_nc = toggle("AutoOpt");
    _auto_nc->setObjectName("auto_nc_button");
    toggles->addWidget(_xray, 1);
    toggles->addWidget(_auto_nc, 1);
    _close = new QPushButton("Close");
    _close->setObjectName("close_button");
    for (QWidget* row : {static_cast<QWidget*>(_title), static_cast<QWidget*>(_info)})
        box->addWidget(row, 1);
    box->addWidget(channel_select_box);
    box->addLayout(toggles, 1);
    box->addWidget(_close, 1);
    // With the height hints ignored, the equal stretch factors alone share out the fixed height,
    // so a long text cannot push the other rows.
    for (QWidget* w : {static_cast<QWidget*>(_title), static_cast<QWidget*>(_info), static_cast<QWidget*>(_xray),
                       static_cast<QWidget*>(_auto_nc), static_cast<QWidget*>(_close)})
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    if (multi_channel) {
        for (const auto& selection : *iq_channel_selections) {
            auto* button = toggle(channel_text(selection));
            channel_row->addWidget(button, 1);
            _channel_buttons.emplace_back(selection, button);
            // The selection is captured by value, since the caller's list may be gone when the
            // button is pressed.
            connect(button, &QPushButton::clicked, this, [this, selection] {
                _update_ch_buttons(selection);
                _callback(selection, std::nullopt);
            });
        }
        // A selection that is not in the list leaves every channel button unchecked.
        _update_ch_buttons(iq_channel_selection);
    }
    if (xray_state) {
        _xray->setChecked(*xray_state);
    } else {
        _xray->setChecked(false);
        _xray->setEnabled(false);
    }
    // Qt toggles a checkable button before it emits clicked, so isChecked() is already the new
    // state.
    connect(_xray, &QPushButton::clicked, this, [this] { _callback("xray", _xray->isChecked()); });
    if (auto_nc_state) {
        _auto_nc->setChecked(*auto_nc_state);
        connect(_auto_nc, &QPushButton::clicked, this, [this] { _callback("auto_nc", _auto_nc->isChecked()); });
    } else {
        // Without a state the button goes altogether, X-Ray Mode takes the whole row, and
        // auto_nc_button() returns null.
        toggles->removeWidget(_auto_nc);
        delete _auto_nc;
        _auto_nc = nullptr;
    }
    connect(_close, &QPushButton::clicked, this, [this] { _callback("close", std::nullopt); });
}

// Makes the buttons exclusive. Pressing the one already on would switch it off, and this checks it
// again. setChecked() does not emit clicked, so no callback follows from here.
void CarrierInfoBox::_update_ch_buttons(const std::string& selection)
{
    for (const auto& [s, button] : _channel_buttons)
        button->setChecked(s == selection);
}

std::string CarrierInfoBox::info_markup(const std::string& text, double device_pixel_ratio)
{
    // Rounded down to whole pixels: a ratio of 1.25 gives 27.5, so 27.
    const int size = static_cast<int>(std::floor(22 * device_pixel_ratio));
    return "[size=" + std::to_string(size) + "][b]" + text + "[/b]";
}

void CarrierInfoBox::set_info_text(const std::string& text)
{
    _info_markup = info_markup(text, devicePixelRatioF());
    // The cast holds because the constructor makes both labels as MarkupLabel.
    static_cast<gui::MarkupLabel*>(_info)->set_markup(QString::fromStdString(_info_markup));
}

void CarrierInfoBox::set_title(const std::string& title)
{
    static_cast<gui::MarkupLabel*>(_title)->set_markup(QString::fromStdString(title));
}

void CarrierInfoBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.1f, 0.4f, 0.4f, 0.6f));
}

}  // namespace carrier_info_box
