#pragma once

#include <pybind11/pybind11.h>

namespace svkern {

// Registers `test`, the little-endian controlled swap on complex64 states.
void bind_test(pybind11::module_& m);

// Registers the big-endian complex64 gate functions h, x, y, s, sdag, z, phase,
// rx, ry, rz, u and swap, in this order.
void bind_big_endian(pybind11::module_& m);

}  // namespace svkern
