/*
 * Builds the table of Python strings and keyword-name tuples that the module's C++ code passes to
 * attribute lookups and calls. Module set-up calls init_names() once, ahead of the class
 * definitions; afterwards the get, set and call helpers of the header take entries of `names`
 * directly, with no string built per call. A keyword tuple goes to call() or call_method() as
 * `kwnames`, and its entries label the trailing arguments in order.
 */
#include "chain_globals.hpp"

#include "interned.hpp"

namespace gatechain {

using zelvane::objmod::interned;
using zelvane::objmod::kept_tuple;

// Value-initialised, so every pointer is null until init_names() has run; a lookup made earlier
// would hand a null name to the C API.
names_t names{};

// Needs a running interpreter, because it creates Python objects. The single strings come first
// since the tuples below reuse some of them.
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

    // Held in locals because more than one tuple below uses most of them.
    PyObject* gate_id = interned("gate_id");
    PyObject* target = interned("target");
    PyObject* control = interned("control");
    PyObject* control_state = interned("control_state");
    PyObject* classical_target = interned("classical_target");
    PyObject* gate_name = interned("gate_name");
    // names.id and names.block_gate_sequence must already be set here. The nine entries fit
    // call_method()'s twelve slots: one for the object, nine for the values, two spare.
    names.gate_kwnames = kept_tuple({names.id, target, control, control_state, interned("parameter"), interned("matrix"),
                               names.block_gate_sequence, interned("name"), classical_target});
    // The order is a contract with the callers: the last four arguments of a call must be the
    // values of these names in this sequence.
    names.measure_kwnames = kept_tuple({gate_id, target, classical_target, gate_name});
    names.block_kwnames = kept_tuple({gate_id, target, control, control_state, names.block_gate_sequence, gate_name});
    names.prepend_kwnames = kept_tuple({interned("prepend")});
    names.name_kwnames = kept_tuple({interned("name")});
    names.children_kwnames = kept_tuple({names.block_gate_sequence});
    names.qreg_kwnames = kept_tuple({interned("qreg_name")});
    names.qreg_creg_kwnames = kept_tuple({interned("qreg_name"), interned("creg_name")});
}

}  // namespace gatechain
