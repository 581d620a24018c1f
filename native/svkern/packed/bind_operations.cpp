/*
 * Attaches the packed store's operations that are free functions to its Python class, and the
 * executor to the module. The class is built elsewhere and passed in by reference, so each
 * function adds its methods at the point in the sequence where it is called.
 */
#include "packed/bind_operations.hpp"

#include <cstdint>

#include <pybind11/numpy.h>

#include "packed/executor.hpp"
#include "packed/transform.hpp"
#include "packed/traversal.hpp"

namespace py = pybind11;
using zelvane::packed::GateChainPackedNative;

namespace svkern {

void bind_qubit_reversal(PackedStoreClass& cls) {
    cls.def("reverse_qubits", &zelvane::packed::reverse_qubits);
}

void bind_derived_stores_and_queries(PackedStoreClass& cls) {
    using namespace zelvane::packed;
    cls.def("inverse", &inverse);
    // The only method here with named arguments, so Python may pass levels and selected_names by
    // keyword.
    cls.def("decompose", &decompose, py::arg("levels") = 1, py::arg("selected_names") = py::none());
    cls.def("has_measurement", &has_measurement);
    cls.def("measurement_plan", &measurement_plan);
    cls.def("bulk_supported", &bulk_supported);
}

void bind_packed_executor(py::module_& m) {
    // None is not a store: refuse it at argument matching like any other
    // object of the wrong kind.
    m.def("execute_gate_sequence_packed", &zelvane::packed::execute_packed, py::arg("n"),
          py::arg("state").noconvert(), py::arg("sequence").none(false),
          py::arg("measure_callback") = py::none(), py::arg("runopenmp") = true,
          py::arg("skip_measurements") = false);
}

}  // namespace svkern
