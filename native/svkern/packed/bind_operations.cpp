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
    cls.def("reverse_qubits", [](const GateChainPackedNative& store, std::int64_t num_qubits) {
        return zelvane::packed::reverse_qubits(store, num_qubits);
    });
}

void bind_derived_stores_and_queries(PackedStoreClass& cls) {
    cls.def("inverse",
            [](const GateChainPackedNative& store) { return zelvane::packed::inverse(store); });
    cls.def(
        "decompose",
        [](const GateChainPackedNative& store, std::uint64_t levels, const py::object& selected_names) {
            return zelvane::packed::decompose(store, levels, selected_names);
        },
        py::arg("levels") = 1, py::arg("selected_names") = py::none());
    cls.def("has_measurement", [](const GateChainPackedNative& store) {
        return zelvane::packed::has_measurement(store);
    });
    cls.def("measurement_plan", [](const GateChainPackedNative& store) {
        return zelvane::packed::measurement_plan(store);
    });
    cls.def("bulk_supported", [](const GateChainPackedNative& store) {
        return zelvane::packed::bulk_supported(store);
    });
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
