/*
 * Creates the interned attribute and keyword names that the gate code looks up, and keeps them in
 * one shared struct. The pointers are null until init_names has run, so it has to come before code
 * that reads an attribute or rebuilds a gate.
 */
#include "gate_globals.hpp"

#include "interned.hpp"

namespace gatecore {

using zelvane::objmod::interned;

names_t names{};

void init_names() {
    names.id = interned("id");
    names.target = interned("target");
    names.parameter = interned("parameter");
    names.extra = interned("_extra");
    names.control = interned("control");
    names.control_state = interned("control_state");
    names.name = interned("name");
    names.matrix = interned("matrix");
    names.block_gate_sequence = interned("block_gate_sequence");
    names.classical_target = interned("classical_target");
    names.stored_matrix = interned("stored_matrix");
    names.has_stored_matrix = interned("has_stored_matrix");
    names.shape = interned("shape");
    names.bool_ = interned("bool_");
    names.np = interned("np");
    names.sequence_abc = interned("Sequence");
    names.integral_abc = interned("Integral");
    names.validate_gate_parameters = interned("validate_gate_parameters");
    names.dagger = interned("dagger");
    names.dag_suffix = interned("_dag");
    // Packed last because it takes the pointers set above. build_gate pairs its values with these
    // keywords purely by position, so a change of order here needs the same change in each list of
    // nine values.
    names.rebuild_kwnames = PyTuple_Pack(9, names.id, names.target, names.control, names.control_state, names.name,
                                         names.parameter, names.block_gate_sequence, names.matrix,
                                         names.classical_target);
    if (names.rebuild_kwnames == nullptr) throw py::error_already_set();
}

}  // namespace gatecore
