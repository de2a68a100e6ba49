// An overview widget on screen over a rendered MW analysis, and pictures of
// plain images of given sizes for the geometry checks.
#pragma once

#include "overview/overview_images.h"
#include "overview/overview_picture.h"
#include "overview/overview_widget.h"

#include "overview_fixture.h"
#include "test_deadline.h"

#include <QApplication>

#include <chrono>
#include <thread>

namespace overview_widget_fixture {

inline multiprocessing_pool::Pool& pool()
{
    static multiprocessing_pool::Pool p(2);
    return p;
}

inline std::shared_ptr<const overview_images::Done> render(const data_container::DataContainer& dc)
{
    overview_images::OverviewImages images(pool());
    images.start(dc, "analysis_10k", "a", 1, false, nullptr, constants::analysis_color_scheme);
    for (;;) {
        auto r = images.poll();
        if (r.state == "DONE")
            return r.done;
        if (r.state != "WAIT" || test_deadline::passed())
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One grey image per pair of levels, of the size size_of gives.
template <typename SizeOf>
std::shared_ptr<overview_picture::GridPicture> plain_picture(std::vector<double> xs, std::vector<double> ys,
                                                             SizeOf size_of)
{
    overview_images::ImageTable table;
    for (double x : xs)
        for (double y : ys) {
            const auto [w, h] = size_of(x, y);
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 90);
            table[{x, y}] = std::make_shared<tiled_image::TiledImage>(rgb, w, h);
        }
    return std::make_shared<overview_picture::GridPicture>(std::move(table), xs, ys);
}

// The widget with its window, 1000 x 700 (view area 900 x 640).
struct Screen {
    explicit Screen(QSize size = {1000, 700})
    {
        widget.resize(size);
        widget.show();
        QApplication::processEvents();
    }
    ManualClock clock;
    overview_widget::OverviewWidget widget;
};

} // namespace overview_widget_fixture
