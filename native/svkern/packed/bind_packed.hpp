#pragma once

#include <pybind11/pybind11.h>

namespace svkern {

// Registers the packed gate store class and its executor on the module.
// Runs first in the module's registration step.
void bind_gate_sequence_packed(pybind11::module_& m);

}  // namespace svkern
