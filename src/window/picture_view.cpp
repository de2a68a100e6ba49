/*
 * Puts one picture out of a set of zoom levels into a scroll area. set_analysis_picture only
 * stores the set and its interface; nothing changes on screen until show_analysis picks a zoom and
 * builds a widget for it. clear drops the widget and both stored pointers.
 */
#include "window/picture_view.h"

#include <QPalette>

#include <algorithm>

namespace picture_view {

PictureView::PictureView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    setPalette(palette);
    setBackgroundRole(QPalette::Window);
}

void PictureView::set_analysis_picture(std::shared_ptr<const GridPicture> picture,
                                       std::shared_ptr<analysis_interface::InterfaceBase> interface)
{
    picture_ = std::move(picture);
    interface_ = std::move(interface);
}

void PictureView::show_analysis(int minimum_height)
{
    // takeWidget gives ownership back, so the old picture must be deleted here; without a widget
    // it returns null, and deleting null does nothing.
    delete takeWidget();
    if (!picture_ || picture_->image_table.empty())
        return;
    // the largest zoom whose picture fits the view (at least the window's
    // minimum height less the frame), else the first zoom
    const QSize room(viewport()->width(), std::max(viewport()->height(), minimum_height / 2));
    const tiled_image::TiledImage* chosen = picture_->image_table.begin()->second.get();
    // The strict comparison below keeps the earlier zoom when two fitting pictures have equal
    // areas.
    long long chosen_area = -1;
    for (const auto& [zoom, image] : picture_->image_table) {
        const QSize size = image->size();
        const long long area = static_cast<long long>(size.width()) * size.height();
        if (size.width() <= room.width() && size.height() <= room.height() && area > chosen_area) {
            chosen = image.get();
            chosen_area = area;
        }
    }
    // The scroll area deletes the widget it holds, so it gets a new one; the chosen image stays
    // owned by the table.
    auto* shown = new tiled_image::TiledImage(chosen->picture(), chosen->size());
    shown->setFixedSize(chosen->size());
    setWidget(shown);
}

void PictureView::clear()
{
    delete takeWidget();
    picture_.reset();
    interface_.reset();
}

} // namespace picture_view
