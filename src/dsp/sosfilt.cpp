/*
 * Filters a signal through a chain of second-order sections, carrying two doubles of state per
 * section from one call to the next. sosfilt_zi gives the state for a unit step, which a caller
 * scales by its first sample and hands to the constructor or set_state. Float and double samples
 * share one loop that works in double, so float results are rounded only on output.
 */
#include "dsp/sosfilt.h"

#include <stdexcept>

namespace sosfilt {

State sosfilt_zi(const iir_design::Sos& sos)
{
    State zi(sos.size());
    double scale = 1.0;
    for (std::size_t s = 0; s < sos.size(); ++s) {
        double b0 = sos[s][0], b1 = sos[s][1], b2 = sos[s][2];
        double a0 = sos[s][3], a1 = sos[s][4], a2 = sos[s][5];
        if (a0 == 0.0)
            throw std::invalid_argument("sosfilt_zi: a0 must not be 0");
        if (a0 != 1.0) {
            b0 /= a0; b1 /= a0; b2 /= a0;
            a1 /= a0; a2 /= a0;
        }
        // zi = A zi + B solved in closed form for two states (lfilter_zi)
        const double B0 = b1 - a1 * b0;
        const double B1 = b2 - a2 * b0;
        const double z0 = (B0 + B1) / (1.0 + a1 + a2);
        const double z1 = B1 - a2 * z0;
        zi[s] = {scale * z0, scale * z1};
        // A later section sees a step as high as the gain at 0 Hz of those before it. With b = 1,
        // 1, 0 and a = 1, -0.5, 0, z0 is 1.5 / 0.5 = 3, the output 1 + 3 = 4, and scale becomes 2
        // / 0.5 = 4.
        scale *= (sos[s][0] + sos[s][1] + sos[s][2]) / (sos[s][3] + sos[s][4] + sos[s][5]);
    }
    return zi;
}

SosFilter::SosFilter(iir_design::Sos sos, State zi) : sos_(std::move(sos))
{
    if (sos_.empty())
        throw std::invalid_argument("sos must hold at least one section");
    // run never divides by a0, so anything but exactly 1 is refused here.
    for (const auto& s : sos_)
        if (s[3] != 1.0)
            throw std::invalid_argument("sos[:, 3] should be all ones");
    if (zi.empty())
        zi.assign(sos_.size(), {0.0, 0.0});
    if (zi.size() != sos_.size())
        throw std::invalid_argument("zi must hold one state pair per section");
    zi0_ = zi;
    zi_ = std::move(zi);
}

void SosFilter::set_state(const State& zi)
{
    if (zi.size() != sos_.size())
        throw std::invalid_argument("zi must hold one state pair per section");
    zi_ = zi;
}

void SosFilter::reset()
{
    zi_ = zi0_;
}

template <typename T>
void SosFilter::run(std::span<const T> in, std::span<T> out)
{
    if (in.size() != out.size())
        throw std::invalid_argument("in and out must have the same length");
    const std::size_t n_sections = sos_.size();
    const iir_design::Section* sos = sos_.data();
    std::array<double, 2>* zi = zi_.data();
    for (std::size_t i = 0; i < in.size(); ++i) {
        double x = double(in[i]);
        for (std::size_t s = 0; s < n_sections; ++s) {
            const auto& c = sos[s];
            const double y = c[0] * x + zi[s][0];
            // Reads zi[s][1] before the next line replaces it; swapping the two would mix in the
            // current sample's value.
            zi[s][0] = c[1] * x - c[4] * y + zi[s][1];
            zi[s][1] = c[2] * x - c[5] * y;
            x = y;
        }
        out[i] = T(x);
    }
}

void SosFilter::process(std::span<const float> in, std::span<float> out)
{
    run(in, out);
}

void SosFilter::process(std::span<const double> in, std::span<double> out)
{
    run(in, out);
}

}  // namespace sosfilt
