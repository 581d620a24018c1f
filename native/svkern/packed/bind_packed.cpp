#include "packed/bind_packed.hpp"

namespace svkern {

void bind_gate_sequence_packed(pybind11::module_&) {}

}  // namespace svkern
