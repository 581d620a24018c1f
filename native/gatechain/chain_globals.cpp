#include "chain_globals.hpp"

#include "interned.hpp"

namespace gatechain {

using zelvane::objmod::interned;

names_t names{};

namespace {

zelvane::objmod::module_globals g_globals;

PyObject* pack(std::initializer_list<PyObject*> items) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (t == nullptr) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyTuple_SET_ITEM(t, i++, Py_NewRef(item));
    return t;
}

}  // namespace

void init_names() {
    names.data_field = interned("_data");
    names.num_qubits_field = interned("_num_qubits");
    names.name_field = interned("_name");
    names.dtype = interned("dtype");
    names.data = interned("data");
    names.get_name = interned("get_name");
    names.update_name = interned("update_name");
    names.add_gate = interned("add_gate");
    names.copy = interned("copy");
    names.gate_creator = interned("gateCreator");
    names.check_new_name = interned("check_new_name");
    names.append = interned("append");
    names.decompose = interned("decompose");
    names.init = interned("__init__");
    names.insert = interned("insert");
    names.lower = interned("lower");
    names.id = interned("id");
    names.block_gate_sequence = interned("block_gate_sequence");
    names.dagger = interned("dagger");
    names.replace = interned("replace");
    names.packed_marker = interned("_packed_store_native");
    names.endswith = interned("endswith");
    names.quantum_gate = interned("QuantumGate");
    names.validate_gate_parameters = interned("validate_gate_parameters");
    names.np = interned("np");
    names.bool_ = interned("bool_");
    names.integral = interned("Integral");
    names.measure = interned("measure");
    names.block = interned("block");
    names.reversed_suffix = interned("_reversed");
    names.dagger_suffix = interned("_dagger");
    names.power = interned("**");
    names.sequence_name = interned("Sequence");
    names.sequence_base_name = interned("SequenceBase");
    names.q = interned("q");
    names.c = interned("c");

    PyObject* gate_id = interned("gate_id");
    PyObject* target = interned("target");
    PyObject* control = interned("control");
    PyObject* control_state = interned("control_state");
    PyObject* classical_target = interned("classical_target");
    PyObject* gate_name = interned("gate_name");
    names.gate_kwnames = pack({names.id, target, control, control_state, interned("parameter"), interned("matrix"),
                               names.block_gate_sequence, interned("name"), classical_target});
    names.measure_kwnames = pack({gate_id, target, classical_target, gate_name});
    names.block_kwnames = pack({gate_id, target, control, control_state, names.block_gate_sequence, gate_name});
    names.prepend_kwnames = pack({interned("prepend")});
    names.name_kwnames = pack({interned("name")});
    names.children_kwnames = pack({names.block_gate_sequence});
    names.qreg_kwnames = pack({interned("qreg_name")});
    names.qreg_creg_kwnames = pack({interned("qreg_name"), interned("creg_name")});
}

void set_module_dict(PyObject* dict) { g_globals.set(dict); }

PyObject* module_dict() { return g_globals.dict(); }

py::handle module_global(PyObject* name) { return g_globals.get(name); }

py::object import_from(const char* module, int level, const char* name) {
    return g_globals.import_from(module, level, name);
}

}  // namespace gatechain
