// Reference vectors written by fixtures/make_golden.py (numpy/scipy).
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace golden {

// The reals stored under key; fails the calling test when the key is missing.
const std::vector<double>& get(const std::string& key);
std::vector<std::complex<double>> get_complex(const std::string& key);

// Largest |a - b| relative to the largest |b| (1 when b is all zero).
double max_rel_error(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace golden
