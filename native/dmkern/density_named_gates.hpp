#pragma once

#include <complex>
#include <string>
#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// Folds the controlled and alias spellings (cx, mcrz, gphase, xyarb, ...) onto
// one base identifier; controls never come from the identifier itself.
std::string base_gate_id(const std::string& id);

// Throws unless the record has exactly `count` parameters, all finite.
void require_parameter_count(const DensityOperation& operation, std::size_t count);

// The row-major matrix of a named gate (2x2, or 4x4 for swap), computed in T.
template <typename T>
std::vector<std::complex<T>> named_matrix(const DensityOperation& operation);

template <typename T>
std::vector<std::complex<T>> multiply_2x2(const std::vector<std::complex<T>>& a,
                                          const std::vector<std::complex<T>>& b);

// Constants of the named gates in the precision of the state.
template <typename T>
struct GateConstants;

template <>
struct GateConstants<double> {
    static constexpr double c = 0.7071067811865475;  // 1 / sqrt(2) evaluated in double
    static constexpr double omega_re = 0.7071067811865476;
    static constexpr double omega_im = 0.7071067811865475;
};

template <>
struct GateConstants<float> {
    static constexpr float c = 0.70710677f;
    static constexpr float omega_re = 0.70710677f;
    static constexpr float omega_im = 0.70710677f;
};

// Messages that name the record's identifier as the caller wrote it.
std::string parameter_count_message(const DensityOperation& operation);
std::string one_parameter_message(const DensityOperation& operation);
std::string no_parameter_message(const DensityOperation& operation);
std::string finite_parameter_message();

// Throws the finiteness message unless every parameter is finite.
void require_finite_parameters(const DensityOperation& operation);

}  // namespace zelvane::density
