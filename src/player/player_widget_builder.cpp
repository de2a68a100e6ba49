/*
 * Builds the player column from top to bottom and hands back pointers to the controls that are
 * needed later. The helpers make a row at a time: row gives a box of fixed height, framed_row adds
 * grey ground and padding, and build fills the returned layout and adds a gap below. Nothing is
 * connected here, so values set during the build reach no handler. Qt's parent relation owns the
 * widgets once they are in a layout under the panel; the pointers in Widgets own nothing.
 */
#include "player/player_widget_builder.h"

#include <QVBoxLayout>

namespace player_widget_builder {

namespace {

// Grey 60 behind, white text on it; buttons and sliders keep their own looks
// (a style sheet would pass the grey on to them, under their black text).
void grey60(QWidget* widget) { gui::fill_background(widget, QColor(60, 60, 60)); }

// A checkable button flips its own state at a click. The buttons are not grouped here, so keeping
// one of a set pressed is up to the code that binds them.
QPushButton* toggle_button(const QString& text)
{
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    return b;
}

// The cast cuts fractions off, as in the rows and labels below, so a layout value of 3.9 would
// count as 3.
void gap(QVBoxLayout* column, double height) { column->addSpacing(int(height)); }

// A row of fixed height whose widgets share the free width by their stretch.
QHBoxLayout* row(QVBoxLayout* column, double height, QWidget** frame = nullptr)
{
    auto* box = new QWidget;
    box->setFixedHeight(int(height));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without this the style's default spacing would stand between the widgets, and the addSpacing
    // calls in build would come on top of it.
    layout->setSpacing(0);
    column->addWidget(box);
    if (frame)
        *frame = box;
    return layout;
}

// A framed row: grey 60 behind, control padding inside.
QHBoxLayout* framed_row(QVBoxLayout* column, const LayoutValues& v, double height, QWidget** frame = nullptr)
{
    QWidget* box = nullptr;
    QHBoxLayout* layout = row(column, height, &box);
    grey60(box);
    layout->setContentsMargins(int(v.control_padding_x), int(v.control_padding_y), int(v.control_padding_x),
                               int(v.control_padding_y));
    if (frame)
        *frame = box;
    return layout;
}

QLabel* row_label(const QString& text, double width)
{
    auto* label = gui::plain_label(text);
    label->setFixedWidth(int(width));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The fixed width keeps the slider beside it from changing length as the number gains or loses
// digits.
QLabel* value_label(double width)
{
    auto* label = new QLabel;
    label->setFixedWidth(int(width));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Relative widths in hundredths.
int stretch(double relative) { return int(relative * 100); }

}  // namespace

// Needs a panel without a layout, since Qt refuses a second one on the same widget. With the
// default values the rows and gaps take a height of 555 and the bandpass display adds 60 to 140,
// so the column needs at least 615 and leaves what exceeds 695 empty at the bottom.
Widgets build(QWidget& panel, const LayoutValues& v)
{
    Widgets w{};
    panel.setFixedWidth(int(PANEL_WIDTH_DP));
    // The numbers in the row comments count the items of this column: the odd ones are rows, the
    // even ones between them gaps.
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1 frequency row
    QHBoxLayout* r = row(column, 30);
    w.label_frequency_left = new gui::MarkupLabel;
    w.frequency_input = new frequency_input::FrequencyInput;
    w.frequency_input->setObjectName(QStringLiteral("frequency_input"));
    w.label_lock_mark = new gui::MarkupLabel;
    // A braced list in a for loop needs elements of one type, hence the cast of the MarkupLabel
    // pointer to QLabel.
    for (QLabel* l : {w.label_frequency_left, static_cast<QLabel*>(w.label_lock_mark)}) {
        grey60(l);
    }
    // 40, 130 and 40 parts of the 347 left beside the spacing of 3: about 66, 215 and 66, as far
    // as the widgets' minimum widths allow.
    r->addWidget(w.label_frequency_left, stretch(0.4));
    r->addWidget(w.frequency_input, stretch(1.3));
    r->addWidget(w.label_lock_mark, stretch(0.4));
    r->addSpacing(3);
    gap(column, v.control_spacing2);

    // 3 bandpass display: the one row that gives way in a low window
    w.bandpass_widget = new bandpass_widget::BandpassWidget;
    w.bandpass_widget->setObjectName(QStringLiteral("bandpass_widget"));
    w.bandpass_widget->setMinimumHeight(int(BANDPASS_MIN_HEIGHT_DP));
    w.bandpass_widget->setMaximumHeight(int(BANDPASS_HEIGHT_DP));
    w.bandpass_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(w.bandpass_widget, 1);
    gap(column, v.control_spacing2);

    // 5 zoom and bandwidth row
    r = row(column, 30);
    w.btn_zoom_1 = toggle_button(QStringLiteral("x1"));
    w.btn_zoom_2 = toggle_button(QStringLiteral("x2"));
    w.btn_zoom_4 = toggle_button(QStringLiteral("x4"));
    for (QPushButton* b : {w.btn_zoom_1, w.btn_zoom_2, w.btn_zoom_4})
        r->addWidget(b, stretch(0.85));
    r->addStretch(stretch(1));
    w.btn_bw_0 = toggle_button(QStringLiteral("[2.0]"));
    w.btn_bw_1 = toggle_button(QStringLiteral("[3.5]"));
    w.btn_bw_2 = toggle_button(QStringLiteral("[4.5]"));
    w.btn_bw_3 = toggle_button(QStringLiteral("[6.0]"));
    for (QPushButton* b : {w.btn_bw_0, w.btn_bw_1, w.btn_bw_2, w.btn_bw_3})
        r->addWidget(b, stretch(1));
    gap(column, v.control_spacing);

    // 7 play and time row
    r = row(column, 30);
    w.btn_playpause = new QPushButton(QStringLiteral("Play/Pause"));
    r->addWidget(w.btn_playpause, stretch(1.5));
    r->addSpacing(3);
    auto* time_box = new QWidget;
    grey60(time_box);
    auto* time_layout = new QHBoxLayout(time_box);
    time_layout->setContentsMargins(0, 0, 0, 0);
    time_layout->setSpacing(0);
    time_layout->addStretch(1);
    w.label_time_hour = new scrollable_label::ScrollableLabel;
    w.label_time_sep1 = new QLabel;
    w.label_time_minute = new scrollable_label::ScrollableLabel;
    w.label_time_sep2 = new QLabel;
    w.label_time_second = new scrollable_label::ScrollableLabel;
    for (QLabel* l : {static_cast<QLabel*>(w.label_time_hour), w.label_time_sep1,
                      static_cast<QLabel*>(w.label_time_minute), w.label_time_sep2,
                      static_cast<QLabel*>(w.label_time_second)}) {
        l->setTextFormat(Qt::RichText);
        // Fixed widths keep the digits from shifting as the time runs. The five labels take 3 x 32
        // + 2 x 10 = 116, and the equal stretches on both sides centre them in the box.
        l->setFixedWidth(l == w.label_time_sep1 || l == w.label_time_sep2 ? 10 : 32);
        time_layout->addWidget(l);
    }
    time_layout->addStretch(1);
    r->addWidget(time_box, stretch(3));
    r->addSpacing(3);
    gap(column, v.control_spacing);

    // 9 time skip row
    r = row(column, 30);
    w.timeskip_n3 = new clickable_button::ClickableButton(QStringLiteral("-30s"));
    w.timeskip_n2 = new clickable_button::ClickableButton(QStringLiteral("-10s"));
    w.timeskip_n1 = new clickable_button::ClickableButton(QStringLiteral("-5s"));
    w.timeskip_p1 = new clickable_button::ClickableButton(QStringLiteral("+5s"));
    w.timeskip_p2 = new clickable_button::ClickableButton(QStringLiteral("+10s"));
    w.timeskip_p3 = new clickable_button::ClickableButton(QStringLiteral("+30s"));
    for (auto* b : {w.timeskip_n3, w.timeskip_n2, w.timeskip_n1, w.timeskip_p1, w.timeskip_p2, w.timeskip_p3})
        r->addWidget(b, 1);
    gap(column, v.control_spacing);

    // 11 carrier container
    w.carrier_widget_container = new QWidget;
    w.carrier_widget_container->setObjectName(QStringLiteral("carrier_widget_container"));
    // The height is fixed, so the rows below stay where they are when a widget is put into the
    // container or taken out.
    w.carrier_widget_container->setFixedHeight(85);
    w.carrier_widget_container_layout = new QHBoxLayout(w.carrier_widget_container);
    w.carrier_widget_container_layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(w.carrier_widget_container);
    gap(column, v.control_spacing2);

    // 13 demodulator row
    w.demodulator_box = row(column, 30);
    gap(column, v.control_spacing);

    // 15 highpass row
    r = framed_row(column, v, v.control_height);
    r->addWidget(row_label(QStringLiteral("Highpass:"), v.label_width));
    w.slider_output_highpass = new QSlider(Qt::Horizontal);
    // Moves the new slider from 0 to 20, the nearest value in range. The panel's own
    // _output_highpass starts at 100, so the slider has to be set from it afterwards.
    w.slider_output_highpass->setRange(20, 400);
    w.slider_output_highpass->setSingleStep(1);
    r->addWidget(w.slider_output_highpass, 1);
    w.label_highpass_value = value_label(50);
    r->addWidget(w.label_highpass_value);
    gap(column, v.control_spacing);

    // 17 blanker row
    r = framed_row(column, v, v.control_height);
    r->addWidget(row_label(QStringLiteral("Blanker:"), v.label_width));
    w.slider_noise_blanker = new gui::ValueSlider(0, 1, 0.01);
    r->addWidget(w.slider_noise_blanker, 1);
    w.label_noise_blanker = value_label(60);
    r->addWidget(w.label_noise_blanker);
    r->addSpacing(15);
    w.btn_noise_blanker = new QPushButton(QStringLiteral("..."));
    w.btn_noise_blanker->setFixedWidth(40);
    r->addWidget(w.btn_noise_blanker);
    gap(column, v.control_spacing);

    // 19 diversity block
    QWidget* block = nullptr;
    framed_row(column, v, v.control_height_double, &block);
    // A widget takes one layout, and framed_row has already installed a horizontal one. It must go
    // before the vertical layout is made, or Qt would refuse the new one. The frame itself is kept
    // for its height and its grey ground.
    delete block->layout();
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(int(v.control_padding_x), int(v.control_padding_y), int(v.control_padding_x),
                             int(v.control_padding_y));
    rows->setSpacing(0);
    auto add_row = [&rows, &v] {
        auto* box = new QWidget;
        // 32 with the default values: 34 less the padding of 1 above and below, which gives these
        // rows the same inner height as the single ones.
        box->setFixedHeight(int(v.control_height) - 2 * int(v.control_padding_y));
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        rows->addWidget(box);
        return layout;
    };
    r = add_row();
    r->addWidget(row_label(QStringLiteral("Balance:"), v.label_width));
    w.slider_diversity_balance = new gui::ValueSlider(-1, 1, 0.01);
    r->addWidget(w.slider_diversity_balance, stretch(1));
    w.btn_diversity_balance_ab = new QPushButton(QStringLiteral("1|2"));
    r->addWidget(w.btn_diversity_balance_ab, stretch(0.2));
    r->addSpacing(6);
    w.btn_diversity_auto = new clickable_button::ClickableButton(QStringLiteral("Max"));
    r->addWidget(w.btn_diversity_auto, stretch(0.25));
    w.btn_diversity_noise_cancelling = new clickable_button::ClickableButton(QStringLiteral("Opt"));
    r->addWidget(w.btn_diversity_noise_cancelling, stretch(0.25));
    // Takes the rest between the two rows: 71 less 2 of padding less 2 x 32 leaves 5.
    rows->addStretch(1);
    r = add_row();
    r->addWidget(row_label(QStringLiteral("Phase:"), v.label_width));
    w.slider_diversity_phase = new endless_slider::EndlessSlider;
    // Both ends stand for the same phase, as -180 and 180 degrees are one angle.
    w.slider_diversity_phase->setRange(-180, 180);
    w.slider_diversity_phase->setSingleStep(1);
    w.slider_diversity_phase->setValue(0);
    r->addWidget(w.slider_diversity_phase, stretch(1));
    w.btn_diversity_phase_inv = new QPushButton(QStringLiteral("Inv"));
    r->addWidget(w.btn_diversity_phase_inv, stretch(0.2));
    r->addSpacing(6);
    w.btn_diversity_map = new clickable_button::ClickableButton(QStringLiteral("Map"));
    r->addWidget(w.btn_diversity_map, stretch(0.5));
    // The controls start locked, in line with the panel's _diversity_enabled, which starts false.
    // The element type is spelled out because the list mixes several pointer types.
    for (QWidget* c : std::initializer_list<QWidget*>{
             w.slider_diversity_balance, w.btn_diversity_balance_ab, w.btn_diversity_auto,
             w.btn_diversity_noise_cancelling, w.slider_diversity_phase, w.btn_diversity_phase_inv, w.btn_diversity_map})
        c->setEnabled(false);
    gap(column, v.control_spacing);

    // 21 eliminators row
    r = framed_row(column, v, v.control_height);
    // Wider than label_width, as the text is longer than the other labels.
    r->addWidget(row_label(QStringLiteral("Eliminators:"), 82));
    w.btn_nce_l = new clickable_toggle_button::ClickableToggleButton(QStringLiteral("NCE-L"));
    w.btn_nce_r = new clickable_toggle_button::ClickableToggleButton(QStringLiteral("NCE-R"));
    w.btn_cochannel = new clickable_toggle_button::ClickableToggleButton(QStringLiteral("CoChannel"));
    for (QPushButton* b : {static_cast<QPushButton*>(w.btn_nce_l), static_cast<QPushButton*>(w.btn_nce_r),
                           static_cast<QPushButton*>(w.btn_cochannel)}) {
        b->setFixedHeight(30);
        r->addWidget(b, 1);
    }
    gap(column, v.control_spacing);

    // 23 binaural row
    r = framed_row(column, v, v.control_height);
    r->addWidget(row_label(QStringLiteral("Binaural:"), v.label_width));
    // 69 for the label plus 13 makes 82, so the binaural buttons begin at the same x as the
    // eliminator buttons above.
    r->addSpacing(13);
    w.binaural_button_box = new QHBoxLayout;
    w.binaural_button_box->setSpacing(0);
    r->addLayout(w.binaural_button_box, 1);
    gap(column, v.control_spacing);

    // 25 recorder row
    r = framed_row(column, v, v.control_height);
    r->addWidget(row_label(QStringLiteral("Recorder:"), v.label_width));
    w.switch_recorder = new gui::Switch;
    w.switch_recorder->setFixedWidth(110);
    r->addWidget(w.switch_recorder);
    w.label_recorder = new QLabel;
    w.label_recorder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r->addWidget(w.label_recorder, 1);
    gap(column, v.control_spacing);

    // 27 volume row
    r = framed_row(column, v, v.control_height);
    r->addWidget(row_label(QStringLiteral("Volume:"), v.label_width));
    // Thirty steps from silent to full. 1.0 keeps the division in floating point; 1 / 30 would be
    // 0.
    w.slider_volume = new gui::ValueSlider(0, 1, 1.0 / 30);
    r->addWidget(w.slider_volume, 1);
    w.btn_agc = new QPushButton(QStringLiteral("AGC"));
    w.btn_agc->setFixedWidth(40);
    r->addWidget(w.btn_agc);

    // what the bandpass display leaves, below the rows
    column->addStretch(0);
    return w;
}

}  // namespace player_widget_builder
