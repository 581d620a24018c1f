#include "gate_globals.hpp"

namespace gatecore {

names_t names{};

namespace {

PyObject* g_module_dict = nullptr;

PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (s == nullptr) throw py::error_already_set();
    return s;
}

}  // namespace

void init_names() {
    names.id = intern("id");
    names.target = intern("target");
    names.parameter = intern("parameter");
    names.extra = intern("_extra");
    names.control = intern("control");
    names.control_state = intern("control_state");
    names.name = intern("name");
    names.matrix = intern("matrix");
    names.block_gate_sequence = intern("block_gate_sequence");
    names.classical_target = intern("classical_target");
    names.stored_matrix = intern("stored_matrix");
    names.has_stored_matrix = intern("has_stored_matrix");
    names.shape = intern("shape");
    names.bool_ = intern("bool_");
    names.np = intern("np");
    names.sequence_abc = intern("Sequence");
    names.integral_abc = intern("Integral");
    names.validate_gate_parameters = intern("validate_gate_parameters");
    names.dagger = intern("dagger");
    names.dag_suffix = intern("_dag");
    names.rebuild_kwnames = PyTuple_Pack(9, names.id, names.target, names.control, names.control_state, names.name,
                                         names.parameter, names.block_gate_sequence, names.matrix,
                                         names.classical_target);
    if (names.rebuild_kwnames == nullptr) throw py::error_already_set();
}

void set_module_dict(PyObject* dict) {
    Py_INCREF(dict);  // the module lives for the whole process
    g_module_dict = dict;
}

PyObject* module_dict() { return g_module_dict; }

py::handle module_global(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(g_module_dict, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return value;
}

}  // namespace gatecore
