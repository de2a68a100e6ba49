/*
 * Loads the reference vectors from one text file and serves them by key, with the error measure
 * the tests apply to them. The lookups share a single table, filled on first use and not changed
 * afterwards.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace golden {

namespace {

const std::map<std::string, std::vector<double>>& table()
{
    // A static local is initialised once, even with several threads. If opening the file throws,
    // the next call tries again.
    static const auto data = [] {
        std::map<std::string, std::vector<double>> m;
        std::ifstream in(OSTRELA_DSP_FIXTURES "/golden.txt");
        if (!in)
            throw std::runtime_error("cannot open " OSTRELA_DSP_FIXTURES "/golden.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string key;
            std::size_t n = 0;
            // Each line holds a key, a count and that many numbers, separated by white space.
            s >> key >> n;
            std::vector<double> v(n);
            for (auto& x : v)
                s >> x;
            m.emplace(key, std::move(v));
        }
        return m;
    }();
    return data;
}

}  // namespace

const std::vector<double>& get(const std::string& key)
{
    // Static, so that the returned reference outlives the call.
    static const std::vector<double> empty;
    auto it = table().find(key);
    if (it == table().end()) {
        ADD_FAILURE() << "golden key missing: " << key;
        return empty;
    }
    return it->second;
}

std::vector<std::complex<double>> get_complex(const std::string& key)
{
    const auto& r = get(key);
    std::vector<std::complex<double>> c(r.size() / 2);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = {r[2 * i], r[2 * i + 1]};
    return c;
}

double max_rel_error(const std::vector<double>& a, const std::vector<double>& b)
{
    // Infinity exceeds every tolerance, so a wrong length fails the comparison without reading
    // past the shorter vector.
    if (a.size() != b.size())
        return INFINITY;
    double scale = 0.0, err = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::abs(b[i]));
        err = std::max(err, std::abs(a[i] - b[i]));
    }
    return err / (scale > 0 ? scale : 1.0);
}

}  // namespace golden
