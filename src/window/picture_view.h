// The analysis view in the middle of the main window while the full overview
// widget is not there: it shows the picture handed over, at the largest zoom
// that fits, in a scroll area, together with the interface it was drawn for.
#pragma once

#include "overview/analysis_interface.h"
#include "overview/overview_images.h"

#include <QScrollArea>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace picture_view {

// An analysis grid's pictures, one per zoom pair.
using GridPicture = overview_images::Done;

class PictureView : public QScrollArea {
    Q_OBJECT
public:
    using Callback = std::function<nlohmann::ordered_json(const std::string& command)>;

    explicit PictureView(QWidget* parent = nullptr);

    // The window's callback, asked for "markers" and "time_marks".
    void setup(Callback callback) { callback_ = std::move(callback); }
    // Takes the picture and the interface it was drawn for; shown by the next
    // show_analysis.
    void set_analysis_picture(std::shared_ptr<const GridPicture> picture,
                              std::shared_ptr<analysis_interface::InterfaceBase> interface);
    // Shows the picture at the largest zoom that fits the view.
    void show_analysis(int minimum_height);
    // Nothing on screen, no interface.
    void clear();
    // No carrier view is ever shown here.
    bool is_carrier_view() const { return false; }
    analysis_interface::InterfaceBase* analysis_interface() const { return interface_.get(); }
    const GridPicture* analysis_picture() const { return picture_.get(); }
    // The picture widget on screen, or none.
    QWidget* shown_picture() const { return widget(); }

private:
    Callback callback_;
    std::shared_ptr<const GridPicture> picture_;
    std::shared_ptr<analysis_interface::InterfaceBase> interface_;
};

} // namespace picture_view
