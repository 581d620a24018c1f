#include "packed/bind_packed.hpp"

#include "packed/bind_operations.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace svkern {

void bind_gate_sequence_packed(py::module_& m) {
    using zelvane::packed::GateChainPackedNative;
    using Store = GateChainPackedNative;
    // No argument names: every method takes its arguments by position only.
    PackedStoreClass cls(m, "GateChainPackedNative");
    cls.def(py::init<>())
        .def("copy", &Store::copy)
        .def("clear", &Store::clear)
        .def("append_fields",
             [](Store& self, const std::string& id, py::object target, py::object control,
                py::object control_state, py::object parameter, py::object name, py::object stored_matrix,
                py::object block_gate_sequence, py::object classical_target) {
                 self.append_fields(id, target, control, control_state, parameter, name, stored_matrix,
                                    block_gate_sequence, classical_target);
             })
        .def("insert_fields",
             [](Store& self, std::size_t index, const std::string& id, py::object target, py::object control,
                py::object control_state, py::object parameter, py::object name, py::object stored_matrix,
                py::object block_gate_sequence, py::object classical_target) {
                 self.insert_fields(index, id, target, control, control_state, parameter, name, stored_matrix,
                                    block_gate_sequence, classical_target);
             })
        .def("append_gate", [](Store& self, py::object gate) { self.append_gate_object(gate); })
        .def("set_gate", [](Store& self, std::size_t index, py::object gate) { self.set_gate(index, gate); })
        .def("erase", &Store::erase)
        .def("components", &Store::components);
    bind_qubit_reversal(cls);
    cls.def("repeat", &Store::repeated);
    bind_derived_stores_and_queries(cls);
    cls.def("memory_usage", &Store::memory_usage)
        .def_property_readonly("version", &Store::version)
        .def_property_readonly("resource_count", &Store::resource_count)
        .def_property_readonly("block_resource_count", &Store::block_resource_count)
        .def_property_readonly("is_repeat_view", &Store::is_repeat_view)
        .def_property_readonly("storage_bytes", &Store::storage_bytes)
        .def("__len__", &Store::size);
    bind_packed_executor(m);
}

}  // namespace svkern
