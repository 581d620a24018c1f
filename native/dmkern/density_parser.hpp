#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// Converts every item of `operations` into a record, in iteration order.
// Needs the interpreter lock: attribute reads may run Python code.
std::vector<DensityOperation> parse_density_operations(const pybind11::iterable& operations);

}  // namespace zelvane::density
