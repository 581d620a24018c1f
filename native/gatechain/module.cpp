// Module gatechain: the list-backed gate sequences GateChainBase and GateChain.

#include <pybind11/pybind11.h>

#include "chain_globals.hpp"
#include "class_builder.hpp"
#include "object_module.hpp"
#include "sequence.hpp"
#include "transforms.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace {

using namespace gatechain;

// Adjacent literals are joined by the compiler, so each line carries its own \n; leaving one out
// would run two lines of the help text together. The literals have static storage, so the pointers
// stay valid for the life of the loaded module.
constexpr const char* module_doc =
    "Gate sequence containers with builder and transformation helpers.\n"
    "\n"
    "``GateChainBase`` is the minimal ordered gate storage; ``GateChain`` adds the\n"
    "full builder API including inversion, decomposition, and composition helpers.";

constexpr const char* base_doc =
    "Minimal ordered container of :class:`QuantumGate` objects.\n"
    "\n"
    "Provides gate storage, copy, and basic accessors. The subclass\n"
    ":class:`GateChain` adds the builder and transformation helpers.";

constexpr const char* chain_doc =
    "Extended gate sequence with builder, transformation, and composition methods.\n"
    "\n"
    "Storage is inherited from :class:`GateChainBase`; this class adds gate\n"
    "creation, multi-target expansion and the reverse, repeat, inverse, dagger,\n"
    "decompose, control and append operations.";

constexpr const char* base_init_doc =
    "Initialize a GateChainBase.\n"
    "\n"
    "Args:\n"
    "    num_qubits: Total number of qubits the sequence acts on (converted to int).\n"
    "    name: Human-readable sequence name.";

// Callers get the live list, so an append to the result adds a gate to the sequence without
// passing through add_gate.
constexpr const char* data_doc =
    "Return the internal list of gates (mutable reference).\n"
    "\n"
    "Returns:\n"
    "    list[QuantumGate]: The live gate list; changing it changes the sequence.";

constexpr const char* get_name_doc =
    "Return the sequence name.\n"
    "\n"
    "Returns:\n"
    "    str: The sequence name.";

constexpr const char* update_name_doc =
    "Replace the sequence name.\n"
    "\n"
    "Args:\n"
    "    name: The new sequence name.";

constexpr const char* add_gate_doc =
    "Insert a gate at the end (default) or beginning of the sequence.\n"
    "\n"
    "Args:\n"
    "    gate: The gate to add; it is not examined.\n"
    "    prepend: Insert at position 0 instead of appending.";

// The list is new but the gates are shared: adding a gate to the copy leaves the original alone,
// while changing an attribute of a gate shows in both.
constexpr const char* copy_doc =
    "Return a shallow copy (gates list is copied, gate objects are shared).\n"
    "\n"
    "Returns:\n"
    "    GateChainBase: A new sequence of the same class, qubit count and name.";

constexpr const char* chain_init_doc =
    "Initialize a GateChain.\n"
    "\n"
    "Args:\n"
    "    num_qubits: Total number of qubits the sequence acts on (converted to int).\n"
    "    name: Human-readable sequence name.";

// Registered as a property below, so Python code reads it without parentheses.
constexpr const char* has_measurement_doc =
    "Return whether this sequence contains a measurement operation.\n"
    "\n"
    "Measurement gates inside nested block gates are included.";

// These argument names differ from the QuantumGate keywords in names.gate_kwnames: `gate_id`,
// `parameters` and `gate_name` here are `id`, `parameter` and `name` there. Renaming one side does
// not rename the other.
constexpr const char* gate_creator_doc =
    "Create a validated :class:`QuantumGate` without eager matrix generation.\n"
    "\n"
    "Standard gate matrices are resolved lazily by their consumers; only an\n"
    "explicitly supplied matrix is stored on the resulting gate.\n"
    "\n"
    "Args:\n"
    "    gate_id: Gate identifier, in lower case (``x``, ``rx``).\n"
    "    target: Target qubit index or indices.\n"
    "    control: Control qubit index or indices, or None.\n"
    "    control_state: Control bit pattern; None means all ones.\n"
    "    parameters: Gate angle or angles, or None for gates without parameters.\n"
    "    matrix: Explicit unitary matrix, or None.\n"
    "    gate_name: Display name, or None.\n"
    "    block_gate_sequence: Child gates of a composite gate, or None.\n"
    "    classical_target: Classical bit indices of a measurement gate.\n"
    "\n"
    "Returns:\n"
    "    QuantumGate: The new gate; it is not added to the sequence.";

// With targets [0, 1, 2] this means three gates. When prepend is set, each one goes in front of
// the one before, so the sequence then starts with the gates on 2, 1, 0.
constexpr const char* add_multi_target_gate_doc =
    "Add the same gate independently to each qubit in *targets*.\n"
    "\n"
    "Args:\n"
    "    gate_id: Gate identifier, in lower case.\n"
    "    targets: Iterable whose every element is the target of one gate.\n"
    "    control: Control qubit index or indices shared by every gate, or None.\n"
    "    control_state: Control bit pattern; None means all ones.\n"
    "    parameters: Gate angle or angles, or None.\n"
    "    matrix: Explicit unitary matrix, or None.\n"
    "    gate_name: Display name, or None.\n"
    "    block_gate_sequence: Child gates of a composite gate, or None.\n"
    "    classical_target: Classical bit indices of a measurement gate.\n"
    "    prepend: Put each new gate at the front of the sequence.";

// Mirrors qubit indices, not the order of the gates: with n = 4, qubit 1 becomes 4 - 1 - 1 = 2.
// Doing it twice restores both indices and name, as the suffix is toggled.
constexpr const char* reverse_doc =
    "Return the sequence with its qubit order mirrored.\n"
    "\n"
    "Qubit q becomes n - 1 - q; the name's \"_reversed\" suffix is toggled.\n"
    "\n"
    "Returns:\n"
    "    GateChain: A new sequence of the same class.";

// Repeating a sequence named "qft" with times = 3 gives the name "qft**3".
constexpr const char* repeat_doc =
    "Return the sequence repeated *times* times.\n"
    "\n"
    "Args:\n"
    "    times: Number of repetitions (converted to int); 0 or less gives no gates.\n"
    "\n"
    "Returns:\n"
    "    GateChain: A new sequence named with \"**\" and the count appended.";

// The order must flip along with the gates: the adjoint of A followed by B is B's adjoint followed
// by A's.
constexpr const char* inverse_doc =
    "Return the adjoint sequence: each gate's adjoint, in reverse order.\n"
    "\n"
    "Returns:\n"
    "    GateChain: A new sequence whose name has its \"_dagger\" suffix toggled.";

constexpr const char* dagger_doc =
    "Return the adjoint sequence (the same as :meth:`inverse`).\n"
    "\n"
    "Returns:\n"
    "    GateChain: A new sequence whose name has its \"_dagger\" suffix toggled.";

// With n = 0 the result is the sequence itself and not a copy, so a caller who then adds gates to
// it changes the original.
constexpr const char* decompose_doc =
    "Expand composite gates by *n* levels.\n"
    "\n"
    "Args:\n"
    "    n: Number of levels, a non-negative integer; 0 returns this sequence.\n"
    "    name: None, one display name, or a collection of display names that\n"
    "        selects the composite gates to expand.\n"
    "\n"
    "Returns:\n"
    "    GateChain: The expanded sequence.";

constexpr const char* measure_doc =
    "Append a measurement pseudo-gate mapping qubits to classical bits.\n"
    "\n"
    "Args:\n"
    "    target: Iterable of measured qubit indices.\n"
    "    cl_target: Iterable of classical bit indices.";

// For a sequence on 3 qubits with num_control_qubits = 2, the controls are qubits 3 and 4 and the
// original indices keep their meaning.
constexpr const char* control_doc =
    "Return the sequence controlled by *num_control_qubits* new qubits.\n"
    "\n"
    "The new qubits take the indices after the sequence's own.\n"
    "\n"
    "Args:\n"
    "    num_control_qubits: Number of control qubits (converted to int, not negative).\n"
    "    control_state: Required control values; None means all ones.\n"
    "\n"
    "Returns:\n"
    "    GateChain: A new sequence holding one composite gate.";

// The position in `target` is the child's qubit: with target [4, 1], child qubit 0 acts on qubit 4
// and child qubit 1 on qubit 1.
constexpr const char* append_doc =
    "Append another sequence as one composite gate.\n"
    "\n"
    "Args:\n"
    "    gate_sequence: The sequence to wrap; its gates become the children.\n"
    "    target: Qubits of this sequence that the child's positions map to.\n"
    "    control: Control qubit index or indices, or None.\n"
    "    control_state: Control bit pattern; None means all ones.";

// With end "_dagger", "bell" gives "bell_dagger" and "bell_dagger" gives "bell", so applying the
// same suffix twice returns the first name.
constexpr const char* check_new_name_doc =
    "Return the sequence name with the suffix *end* toggled.\n"
    "\n"
    "Args:\n"
    "    end: The suffix; removed when the name ends with it, appended otherwise.\n"
    "\n"
    "Returns:\n"
    "    str: The derived name; the sequence is unchanged.";

constexpr const char* to_openqasm_doc =
    "Serialize this gate sequence to an OpenQASM 3.0 program string.\n"
    "\n"
    "Args:\n"
    "    qreg_name: Name for the qubit register (default 'q').\n"
    "\n"
    "Returns:\n"
    "    str: The complete OpenQASM 3.0 program text.";

// Takes a classical register name as well, unlike the 3.0 export, whose only argument is the
// quantum register name.
constexpr const char* to_openqasm2_doc =
    "Serialize this gate sequence to an OpenQASM 2.0 program string.\n"
    "\n"
    "Args:\n"
    "    qreg_name: Name of the quantum register (default 'q').\n"
    "    creg_name: Name of the classical register (default 'c').\n"
    "\n"
    "Returns:\n"
    "    str: The complete OpenQASM 2.0 program text.";

constexpr const char* from_openqasm_doc =
    "Parse OpenQASM code into a new :class:`GateChain`.\n"
    "\n"
    "The QASM version is detected automatically from the header.\n"
    "\n"
    "Args:\n"
    "    qasm_code: Complete OpenQASM 2.0 or 3.0 program text.\n"
    "\n"
    "Returns:\n"
    "    GateChain: The new gate sequence populated from the QASM source.";

// Booleans need their own refusal because Python's bool is a subclass of int: True would pass an
// Integral test and count as one level.
constexpr const char* validate_levels_doc =
    "Validate a decomposition level count.\n"
    "\n"
    "Args:\n"
    "    value: A non-negative integral number (booleans are refused).\n"
    "\n"
    "Returns:\n"
    "    int: The level count.";

constexpr const char* materialize_doc =
    "Turn gates into plain records whose children are plain tuples at every depth.\n"
    "\n"
    "Args:\n"
    "    gates: Any iterable of gates, including views of packed sequences.\n"
    "\n"
    "Returns:\n"
    "    tuple[QuantumGate, ...]: The gates; those with children are rebuilt.";

}  // namespace

// Sets the module up in dependency order: the name table and namespace first, then the imported
// globals, the free functions, the base class, and last the class derived from it. Moving a step
// up can make it read an attribute or class that does not exist yet.
ZELVANE_OBJECT_MODULE_VERSION_WARNING(gatechain, m) {
    using objmod::annotations;
    m.doc() = module_doc;
    // Comes before anything that may look up an attribute through `names`, whose pointers are null
    // until this call.
    init_names();
    // PyModule_GetDict returns a borrowed reference to the module's own dictionary, not a copy.
    // Assignments to m.attr(...) below, and replacements made later from Python, therefore show up
    // in lookups through it.
    set_module_dict(PyModule_GetDict(m.ptr()));

    // Level 0 makes this an absolute import of the standard library's `numbers`. Storing the
    // result as a module attribute is what lets callers replace it.
    m.attr("Integral") = import_from("numbers", 0, "Integral");
    // Level 2 stands for two leading dots, as in `from ..gate.gatecore import QuantumGate`, so the
    // extension has to stay at its place in the package tree for this to resolve.
    m.attr("QuantumGate") = import_from("gate.gatecore", 2, "QuantumGate");
    m.attr("validate_gate_parameters") = import_from("gate.validation", 2, "validate_gate_parameters");
    m.attr("np") = py::module_::import("numpy");
    // Both values are read back from the module, so the assignments above must already have been
    // made; a missing attribute would raise and stop the import.
    set_level_globals(m.attr("Integral"), m.attr("np"));

    // The leading underscore keeps the function out of a star import when the module defines no
    // `__all__`, yet it can still be reached by name.
    m.attr("_validate_decompose_levels") = objmod::c_function<&module_validate_decompose_levels>(
        m, "_validate_decompose_levels", validate_levels_doc, annotations({{"return", "int"}}));
    // The annotation is given as text, so `tuple[QuantumGate, ...]` does not have to be an
    // evaluated type here.
    m.attr("materialize_gate_sequence") = objmod::c_function<&module_materialize_gate_sequence>(
        m, "materialize_gate_sequence", materialize_doc, annotations({{"return", "tuple[QuantumGate, ...]"}}));

    // The base class is built completely before the derived one, which needs the finished type for
    // its tuple of bases.
    objmod::class_builder base(m, "GateChainBase", base_doc);
    base.init<&base_init>(base_init_doc, annotations({{"num_qubits", "int"}, {"name", "str"}}))
        .c_method<&base_data>("data", data_doc, annotations({{"return", "list[QuantumGate]"}}))
        .c_method<&base_get_name>("get_name", get_name_doc, annotations({{"return", "str"}}))
        .c_method<&base_update_name>("update_name", update_name_doc, annotations({{"name", "str"}}))
        .c_method<&base_add_gate>("add_gate", add_gate_doc,
                                       annotations({{"gate", "QuantumGate"}, {"prepend", "bool"}}))
        .c_method<&base_copy>("copy", copy_doc, annotations({{"return", "GateChainBase"}}));
    // Taken once, after the last method is registered, and reused for the module attribute, the
    // bases of GateChain and set_classes.
    py::object base_class = base.type();
    m.attr("GateChainBase") = base_class;

    // Reads complex128 through the `np` attribute, so numpy must have been imported and stored by
    // now.
    set_default_dtype(m.attr("np").attr("complex128"));
    // The one-element tuple is the list of bases. Through it GateChain inherits data, get_name,
    // update_name, add_gate and copy, which is why they are not registered again below.
    objmod::class_builder chain(m, "GateChain", chain_doc, py::make_tuple(base_class));
    // GateChain gets an `__init__` of its own, which hides the inherited one. from_openqasm is the
    // one class method in the chain, so it is called on the class and needs no existing sequence.
    chain.init<&chain_init>(chain_init_doc, annotations({{"num_qubits", "int"}, {"name", "str"}}))
        .c_property<&chain_has_measurement>("has_measurement", has_measurement_doc,
                                                 annotations({{"return", "bool"}}))
        .c_method<&chain_gate_creator>("gateCreator", gate_creator_doc,
                                            annotations({{"gate_id", "str"}, {"return", "QuantumGate"}}))
        .c_method<&chain_add_multi_target_gate>(
            "addMultiTargetGate", add_multi_target_gate_doc,
            annotations({{"gate_id", "str"}, {"gate_name", "str"}, {"prepend", "bool"}}))
        .c_method<&chain_reverse>("reverse", reverse_doc, annotations({{"return", "GateChain"}}))
        .c_method<&chain_repeat>("repeat", repeat_doc, annotations({{"times", "int"}, {"return", "GateChain"}}))
        .c_method<&chain_inverse>("inverse", inverse_doc, annotations({{"return", "GateChain"}}))
        .c_method<&chain_dagger>("dagger", dagger_doc, annotations({{"return", "GateChain"}}))
        .c_method<&chain_decompose>("decompose", decompose_doc, annotations({{"return", "GateChain"}}))
        .c_method<&chain_measure>("measure", measure_doc, annotations({}))
        .c_method<&chain_control>("control", control_doc,
                                       annotations({{"num_control_qubits", "int"}, {"return", "GateChain"}}))
        .c_method<&chain_append>("append", append_doc, annotations({{"gate_sequence", "GateChain"}}))
        .c_method<&chain_check_new_name>("check_new_name", check_new_name_doc,
                                              annotations({{"end", "str"}, {"return", "bool"}}))
        .c_method<&chain_to_openqasm>("to_openqasm", to_openqasm_doc,
                                           annotations({{"qreg_name", "str"}, {"return", "str"}}))
        .c_method<&chain_to_openqasm2>(
            "to_openqasm2", to_openqasm2_doc,
            annotations({{"qreg_name", "str"}, {"creg_name", "str"}, {"return", "str"}}))
        .c_class_method<&chain_from_openqasm>("from_openqasm", from_openqasm_doc,
                                                   annotations({{"qasm_code", "str"}, {"return", "GateChain"}}));
    py::object chain_class = chain.type();
    m.attr("GateChain") = chain_class;
    // Comes last because it needs both finished classes. The base `__init__` is taken from the
    // class's own `__dict__`, which yields the stored object itself; a plain attribute lookup
    // could fall back to the one inherited from `object`, whereas a missing key raises here.
    set_classes(base_class, chain_class, base_class.attr("__dict__")["__init__"]);
}
