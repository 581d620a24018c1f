/*
 * Converts between a sequence and OpenQASM text by calling Python functions imported relative to
 * the package. Both writers check the register names, then hand the sequence to the matching
 * function and return its text. The reader parses text into an intermediate sequence, builds a new
 * cls instance from it, and moves the gates and remaining attributes across.
 */
#include "openqasm.hpp"

#include "facade.hpp"

namespace packed_facade {

namespace {

// A null b selects the one-name format. Callers keep the tuple in a static local, so it is built
// once; if building throws, the static stays uninitialised and the next call tries again.
PyObject* keywords(const char* format, const char* a, const char* b = nullptr) {
    PyObject* t = b != nullptr ? Py_BuildValue(format, a, b) : Py_BuildValue(format, a);
    if (t == nullptr) throw py::error_already_set();
    return t;
}

}  // namespace

py::object to_openqasm(py::handle self, py::handle qreg_name) {
    str_param(qreg_name, "qreg_name");
    py::object writer = import_relative("qasm.qasm", "gate_sequence_to_qasm", 2);
    static PyObject* kwnames = keywords("(s)", "qreg_name");
    // The 1 counts positional arguments: self goes by position and qreg_name by the keyword in
    // kwnames.
    return str_result(call_with(writer, {self.ptr(), qreg_name.ptr()}, 1, kwnames));
}

py::object to_openqasm2(py::handle self, py::handle qreg_name, py::handle creg_name) {
    str_param(qreg_name, "qreg_name");
    str_param(creg_name, "creg_name");
    py::object writer = import_relative("qasm.qasm2", "gate_sequence_to_qasm2", 2);
    static PyObject* kwnames = keywords("(ss)", "qreg_name", "creg_name");
    return str_result(call_with(writer, {self.ptr(), qreg_name.ptr(), creg_name.ptr()}, 1, kwnames));
}

py::object from_openqasm(py::handle cls, py::handle qasm_code) {
    str_param(qasm_code, "qasm_code");
    py::object reader = import_relative("qasm.qasm", "gate_sequence_from_qasm", 2);
    py::object parsed = call_with(reader, {qasm_code.ptr()}, 1);
    py::object num_qubits = get_attr(parsed, names.num_qubits);
    py::object name = call_method(parsed, names.get_name);
    py::object dtype = get_attr(parsed, names.dtype);
    py::object packed = call_with(cls, {num_qubits.ptr(), name.ptr(), dtype.ptr()}, 3);
    static PyObject* data_field = PyUnicode_InternFromString("_data");
    set_attr(packed, data_field, call_method(parsed, names.data));
    // The listed attributes were already set through the constructor or the assignment above, so
    // they are named here as exceptions.
    carry_attributes(parsed, packed, {data_field, names.num_qubits, names.name, names.dtype});
    return packed;
}

}  // namespace packed_facade
