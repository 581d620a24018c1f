#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// rho <- sum_i K_i rho K_i^dagger for one Kraus record (kind 1). Checks the
// record completely before its first write; throws std::runtime_error with
// the user-facing message.
template <typename T>
void apply_kraus_operation(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                           const DensityOperation& operation);

void validate_kraus_operation(const DensityOperation& operation, std::int64_t num_qubits);

template <typename T>
std::vector<std::complex<T>> cast_kraus_matrices(const std::vector<std::complex<double>>& matrices);

}  // namespace zelvane::density
