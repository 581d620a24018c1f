#pragma once

#include <pybind11/pybind11.h>

namespace svkern {

// Registers the seventeen little-endian gate functions, x_little to swap_little,
// in their fixed order.
void bind_little_endian(pybind11::module_& m);

}  // namespace svkern
