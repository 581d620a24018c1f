#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// Applies the records in order; the first failure stops the run and leaves
// the operations before it applied. Touches no Python object.
template <typename T>
void run_density_operations(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                            const std::vector<DensityOperation>& operations);

}  // namespace zelvane::density
