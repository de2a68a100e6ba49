// Window functions with scipy.signal.windows semantics.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace windows {

// sym true: symmetric window for filter design; false: periodic (one sample
// longer, last dropped) for spectral analysis. M == 0 gives an empty window.
std::vector<double> boxcar(std::size_t M, bool sym = true);
std::vector<double> hamming(std::size_t M, bool sym = true);
std::vector<double> hann(std::size_t M, bool sym = true);
std::vector<double> blackman(std::size_t M, bool sym = true);
// The symmetric Blackman window in single precision for spectra on screen:
// half the window from the cosine of one angle each (the double angle gives
// the second term), mirrored. It is `blackman(M)` rounded to float but for the
// last bit of a few values, at a quarter of the cosines.
std::vector<float> blackman_float(std::size_t M);
// The minimum 4-term Blackman-Harris window.
std::vector<double> blackmanharris(std::size_t M, bool sym = true);
// Kaiser window of shape beta (>= 0).
std::vector<double> kaiser(std::size_t M, double beta, bool sym = true);

// By name ("boxcar"/"rectangular", "hamming", "hann", "blackman",
// "blackmanharris"); like scipy.signal.get_window, fftbins true gives the
// periodic window.
// Throws std::invalid_argument for an unknown name.
std::vector<double> get_window(std::string_view name, std::size_t Nx, bool fftbins = true);

}  // namespace windows
