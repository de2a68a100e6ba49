#include "ui/dialog_color_picker.h"

#include "ui/gui_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace dialog_color_picker {

namespace {

// Slider positions per unit: sliders take six decimals.
constexpr double kSliderScale = 1'000'000;

QPointer<gui::Popup> g_popup;
Callback g_dialog_callback;
QVariant g_key;
ColorMode g_color_mode = ColorMode::COLOR;

// The preview: the colour inside a white outline 2 pixels wide.
class ColorDisplay : public QWidget {
public:
    explicit ColorDisplay(const std::array<double, 4>* color) : color_(color) { setObjectName("color_display"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto& c = *color_;
        painter.fillRect(rect(), QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])));
        const int line = gui::px(this, 2);
        painter.fillRect(QRect(0, 0, width(), line), Qt::white);
        painter.fillRect(QRect(0, height() - line, width(), line), Qt::white);
        painter.fillRect(QRect(0, 0, line, height()), Qt::white);
        painter.fillRect(QRect(width() - line, 0, line, height()), Qt::white);
    }

private:
    const std::array<double, 4>* color_;
};

QString as_255(double value) { return QString::number(static_cast<int>(std::trunc(value * 255))); }

void report(bool ok, const Rgb& color)
{
    if (g_popup)
        g_popup->dismiss();
    if (!ok)
        return;
    Rgb data = color;
    if (g_color_mode == ColorMode::BW) {
        const double mean = round4((color[0] + color[1] + color[2]) / 3);
        data = {mean, mean, mean};
    }
    auto callback = g_dialog_callback;
    if (callback)
        callback(g_key, data);
}

} // namespace

double round4(double value) { return std::nearbyint(value * 10000) / 10000; }

void show_dialog(ColorMode color_mode, const std::vector<double>& color, Callback callback, const QVariant& key,
                 gui::PopupHost* host)
{
    g_dialog_callback = std::move(callback);
    g_key = key;
    g_color_mode = color_mode;
    const bool rgb = color_mode == ColorMode::COLOR;
    const Rgb given{color.at(0), color.at(1), color.at(2)};
    auto* content = new ColorPickerDialog(rgb ? ColorMode::COLOR : ColorMode::BW, given, &report);
    auto* popup = gui::modal_popup(rgb ? QStringLiteral("Color Picker") : QStringLiteral("Color Picker B&W"), content,
                                 QSize(rgb ? 520 : 400, 400));
    g_popup = popup;
    popup->open(host);
}

ColorPickerDialog::ColorPickerDialog(ColorMode mode, const Rgb& color, std::function<void(bool, const Rgb&)> report)
    : mode_(mode), report_(std::move(report))
{
    if (mode_ == ColorMode::COLOR) {
        color_ = {color[0], color[1], color[2], 1};
    } else {
        const double grey = (color[0] + color[1] + color[2]) / 3;
        color_ = {grey, grey, grey, 1};
    }

    auto* root = gui::vbox(this, gui::dp(10));
    root->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    auto* upper = gui::hbox(nullptr);
    auto* preview_box = gui::vbox(nullptr);
    preview_box->setContentsMargins(gui::dp(15), gui::dp(15), gui::dp(15), gui::dp(15));
    color_display_ = new ColorDisplay(&color_);
    preview_box->addWidget(color_display_);
    upper->addLayout(preview_box, 1);

    const bool rgb = mode_ == ColorMode::COLOR;
    const std::vector<std::pair<QString, QString>> columns =
        rgb ? std::vector<std::pair<QString, QString>>{{"Red", "r"}, {"Green", "g"}, {"Blue", "b"}}
            : std::vector<std::pair<QString, QString>>{{"B/W", "bw"}};
    for (size_t channel = 0; channel < columns.size(); ++channel) {
        auto* column = gui::vbox(nullptr, gui::dp(5));
        auto* label = new QLabel(columns[channel].first);
        label->setFixedHeight(gui::dp(35));
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        auto* slider = new QSlider(Qt::Vertical);
        slider->setObjectName("slider_" + columns[channel].second);
        slider->setRange(0, static_cast<int>(kSliderScale));
        slider->setValue(static_cast<int>(std::lround(color_[channel] * kSliderScale)));
        column->addWidget(slider, 1, Qt::AlignHCenter);
        auto* field = new QLineEdit;
        field->setObjectName("ti_" + columns[channel].second);
        field->setReadOnly(true);
        field->setFixedHeight(gui::dp(35));
        column->addWidget(field);
        auto* holder = new QWidget;
        holder->setLayout(column);
        holder->setFixedWidth(gui::dp(50));
        upper->addWidget(holder);
        // bound only now, so the start positions call nothing
        connect(slider, &QSlider::valueChanged, this,
                [this, channel](int value) { on_slider(static_cast<int>(channel), value / kSliderScale); });
        sliders_.push_back(slider);
        fields_.push_back(field);
    }
    root->addLayout(upper, 1);

    auto* buttons = gui::hbox(nullptr);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* select = new QPushButton(QStringLiteral("Select"));
    cancel->setFixedHeight(gui::dp(35));
    select->setFixedHeight(gui::dp(35));
    connect(cancel, &QPushButton::pressed, this, &ColorPickerDialog::on_abort);
    connect(select, &QPushButton::pressed, this, &ColorPickerDialog::on_ok);
    buttons->addWidget(cancel, 1);
    buttons->addWidget(select, 1);
    root->addLayout(buttons);
    update_text();
}

void ColorPickerDialog::on_slider(int channel, double value)
{
    if (mode_ == ColorMode::COLOR)
        color_[static_cast<size_t>(channel)] = value;
    else
        color_ = {value, value, value, 1};
    update_text();
    color_display_->update();
}

void ColorPickerDialog::update_text()
{
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setText(as_255(color_[i]));
}

void ColorPickerDialog::on_ok() { report_(true, {round4(color_[0]), round4(color_[1]), round4(color_[2])}); }

void ColorPickerDialog::on_abort() { report_(false, {}); }

} // namespace dialog_color_picker
