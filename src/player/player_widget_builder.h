// The layout of the player panel: every row, control, id, text, size and
// range of the player column, built into the panel. Handlers are bound by the
// panel itself.
#pragma once

#include "player/bandpass_widget.h"
#include "player/frequency_input.h"
#include "ui/clickable_button.h"
#include "ui/clickable_toggle_button.h"
#include "ui/endless_slider.h"
#include "ui/gui_widgets.h"
#include "ui/scrollable_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

namespace player_widget_builder {

// Layout values the rows read from the panel, in dp.
struct LayoutValues {
    double label_width = 69;
    double control_spacing = 3;
    double control_spacing2 = 5;
    double control_padding_x = 5, control_padding_y = 1;
    double control_height = 34;
    double control_height_double = 71;
};

inline constexpr double PANEL_WIDTH_DP = 350;
// The bandpass display's height, and how low it gets in the smallest window.
inline constexpr double BANDPASS_HEIGHT_DP = 140;
inline constexpr double BANDPASS_MIN_HEIGHT_DP = 60;

struct Widgets {
    // frequency row
    QLabel* label_frequency_left;
    frequency_input::FrequencyInput* frequency_input;
    gui::MarkupLabel* label_lock_mark;
    // bandpass display
    bandpass_widget::BandpassWidget* bandpass_widget;
    // zoom and bandwidth row
    QPushButton* btn_zoom_1;
    QPushButton* btn_zoom_2;
    QPushButton* btn_zoom_4;
    QPushButton* btn_bw_0;
    QPushButton* btn_bw_1;
    QPushButton* btn_bw_2;
    QPushButton* btn_bw_3;
    // play and time row
    QPushButton* btn_playpause;
    scrollable_label::ScrollableLabel* label_time_hour;
    QLabel* label_time_sep1;
    scrollable_label::ScrollableLabel* label_time_minute;
    QLabel* label_time_sep2;
    scrollable_label::ScrollableLabel* label_time_second;
    // time skip row
    clickable_button::ClickableButton* timeskip_n3;
    clickable_button::ClickableButton* timeskip_n2;
    clickable_button::ClickableButton* timeskip_n1;
    clickable_button::ClickableButton* timeskip_p1;
    clickable_button::ClickableButton* timeskip_p2;
    clickable_button::ClickableButton* timeskip_p3;
    // carrier container and demodulator row
    QWidget* carrier_widget_container;
    QHBoxLayout* carrier_widget_container_layout;
    QHBoxLayout* demodulator_box;
    // highpass row
    QSlider* slider_output_highpass;
    QLabel* label_highpass_value;
    // blanker row
    gui::ValueSlider* slider_noise_blanker;
    QLabel* label_noise_blanker;
    QPushButton* btn_noise_blanker;
    // diversity block
    gui::ValueSlider* slider_diversity_balance;
    QPushButton* btn_diversity_balance_ab;
    clickable_button::ClickableButton* btn_diversity_auto;
    clickable_button::ClickableButton* btn_diversity_noise_cancelling;
    endless_slider::EndlessSlider* slider_diversity_phase;
    QPushButton* btn_diversity_phase_inv;
    clickable_button::ClickableButton* btn_diversity_map;
    // eliminators, binaural, recorder, volume
    clickable_toggle_button::ClickableToggleButton* btn_nce_l;
    clickable_toggle_button::ClickableToggleButton* btn_nce_r;
    clickable_toggle_button::ClickableToggleButton* btn_cochannel;
    QHBoxLayout* binaural_button_box;
    gui::Switch* switch_recorder;
    QLabel* label_recorder;
    gui::ValueSlider* slider_volume;
    QPushButton* btn_agc;
};

// Lays the rows out in `panel` (which gets a fixed width of 350 dp).
Widgets build(QWidget& panel, const LayoutValues& values);

}  // namespace player_widget_builder
