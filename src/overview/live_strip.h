// The strip under a live session's analysis (and under a carrier view that
// follows a live session): a band of fixed height, as wide as the picture
// above it, that stands for what is recorded but not analysed yet and for
// the present moment. It says whether the radio is heard; its owner places
// it, feeds it and takes clicks on it back to live listening.
//
// Nothing in it is as wide as the strip but plain shapes: the only image is
// its text, rendered once per state and centred in the part in view.
#pragma once

#include "overview/overview_widget.h"

#include <QImage>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class LiveStrip : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool live READ live WRITE set_live NOTIFY live_changed)

public:
    static constexpr int HEIGHT_DP = 44;
    static constexpr int FONT_SIZE_SP = 15;

    // A new strip, not yet in any parent; its owner sets size and place.
    static LiveStrip* create();
    // A strip the overview widget places and paints with its picture.
    static std::unique_ptr<overview_widget::LiveStrip> on_overview();
    explicit LiveStrip(QWidget* parent = nullptr);

    bool live() const { return live_; }
    // True while the radio is what is heard.
    void set_live(bool is_live);
    // Width of the view the strip is seen through, in the parent's coordinates.
    void set_view_width(double width);
    QString text() const;
    // Centre of the text in the parent's coordinates; none when no part is in view.
    std::optional<double> text_position() const;

    // What a redraw laid out, in the strip's own coordinates (y down).
    struct Layers {
        QColor fill;
        QRect rect;
        QColor line_color;
        QLine line;
        std::optional<QPoint> text_origin;  // top left of the text; none: no text
    };
    const Layers& layers() const { return layers_; }
    // Sets size and place (in the parent's coordinates) and lays the strip
    // out at once, shown or not.
    void place(const QRect& geometry);
    // Draws the layers with `painter`, the strip's top left at its origin.
    void draw(QPainter& painter) const;
    // The rendered text of each state met so far.
    const std::map<bool, QImage>& _text_textures() const { return text_textures_; }

signals:
    void live_changed(bool live);

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const QImage& _text_texture();
    void _redraw();

    bool live_ = false;
    std::optional<double> view_width_;
    std::map<bool, QImage> text_textures_;
    Layers layers_;
};
