#include "packed/bind_packed.hpp"

#include "packed/bind_operations.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace svkern {

void bind_gate_sequence_packed(py::module_& m) {
    using zelvane::packed::GateChainPackedNative;
    PackedStoreClass cls(m, "GateChainPackedNative");
    cls.def(py::init<>());
    bind_packed_operations(m, cls);
}

}  // namespace svkern
