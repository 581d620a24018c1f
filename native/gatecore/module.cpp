// Module gatecore: the immutable gate record QuantumGate and its helpers.

#include <pybind11/pybind11.h>

#include "class_builder.hpp"
#include "gate_globals.hpp"
#include "gate_transforms.hpp"
#include "object_module.hpp"
#include "quantum_gate.hpp"
#include "qubit_lists.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace {

constexpr const char* gate_doc =
    "Compact immutable record describing a primitive or composite gate.\n"
    "\n"
    "Only the identifier, the targets and the parameters are stored for every\n"
    "gate; controls, control state, display name, stored matrix, children and\n"
    "classical targets live in one optional metadata dictionary, and only where\n"
    "they differ from their defaults, so gates that mean the same compare equal.\n"
    "The attribute ``matrix`` is the base matrix computed on demand; the matrix\n"
    "given to the constructor is ``stored_matrix``.";

// Reads Optional and Any from the module, so both must have been set there before the call. The
// four entries become the dataclass fields and, with slots on, the only per-gate storage they
// declare; an entry added here also needs a write in quantum_gate_init.
py::dict field_annotations(py::module_& m) {
    py::module_ builtins = py::module_::import("builtins");
    py::object optional = m.attr("Optional");
    py::dict out;
    out["id"] = builtins.attr("str");
    out["target"] = builtins.attr("tuple")[py::make_tuple(builtins.attr("int"), py::ellipsis())];
    out["parameter"] = optional[builtins.attr("tuple")[py::make_tuple(builtins.attr("float"), py::ellipsis())]];
    out["_extra"] = optional[builtins.attr("dict")[py::make_tuple(builtins.attr("str"), m.attr("Any"))]];
    return out;
}

}  // namespace

ZELVANE_OBJECT_MODULE(gatecore, m) {
    using namespace gatecore;
    // These options apply while the object lives, so it stays in scope for the whole start-up and
    // the docstrings below carry no generated signature lines.
    py::options options;
    options.disable_function_signatures();

    m.doc() = "Core immutable and memory-efficient quantum-gate data structures.";
    // Names and namespace are set before anything else, because the helpers and getters bound
    // below go through them when called. The dictionary is the live one of the module, so globals
    // assigned after this point are visible through it.
    init_names();
    set_module_dict(PyModule_GetDict(m.ptr()));

    m.attr("dataclass") = py::module_::import("dataclasses").attr("dataclass");
    m.attr("Sequence") = py::module_::import("collections.abc").attr("Sequence");
    m.attr("Integral") = py::module_::import("numbers").attr("Integral");
    py::module_ typing = py::module_::import("typing");
    m.attr("Any") = typing.attr("Any");
    m.attr("Optional") = typing.attr("Optional");
    m.attr("np") = py::module_::import("numpy");
    // Imported from a sibling module in the same package and kept as a module global; the
    // constructor looks it up by name on each call and stores what it returns as the parameters.
    m.attr("validate_gate_parameters") = objmod::import_relative("validation", "validate_gate_parameters", 1);

    m.def("_to_int_tuple", [](py::handle value) { return to_int_tuple(value.ptr()); }, py::arg("value"),
          "Convert an integer or integer collection to a tuple.");
    m.def("_normalize_gate_sequence", [](py::handle value) { return normalize_gate_sequence(value.ptr()); },
          py::arg("value"), "Normalise a child gate sequence: tuple, read-only sequence or None.");
    m.def("_dagger_name", &dagger_name, py::arg("name"), "Toggle the '_dag' suffix of a display name.");
    m.def("_negate_parameter_value", &negate_parameter_value, py::arg("value"),
          "Negate a value, or each element of a tuple.");
    m.def("_dagger_parameter", &dagger_parameter, py::arg("gate_id"), py::arg("parameter"),
          "Parameters of the adjoint of a gate with this identifier.");

    // The annotations go into the class body, since dataclass finds its fields there and takes
    // their order from the dictionary: id, target, parameter, _extra.
    objmod::class_builder gate(m, "QuantumGate", gate_doc, py::tuple(),
                               py::dict(py::arg("__annotations__") = field_annotations(m)));
    // None of the properties below is a dataclass field. They are derived from the four stored
    // fields when read, so generated comparison sees only those fields and never a derived value
    // such as the default name.
    gate.init<&quantum_gate_init>(
            "Build a gate from its identifier, targets and optional metadata; every value is checked.")
        .fast_property<&gate_control>("control", "Control qubits (empty when there are none).")
        .fast_property<&gate_control_state>("control_state", "Required control values, one per control.")
        .fast_property<&gate_name>("name", "Display name (the upper-cased identifier unless one was given).")
        .fast_property<&gate_block_gate_sequence>("block_gate_sequence", "Child gates of a composite gate, or None.")
        .fast_property<&gate_classical_target>("classical_target", "Classical bits of a measurement, or None.")
        .fast_property<&gate_has_stored_matrix>("has_stored_matrix", "Whether a matrix was given at construction.")
        .fast_property<&gate_stored_matrix>("stored_matrix", "The matrix given at construction, or None.")
        .fast_property<&gate_matrix>("matrix", "Return the canonical CPU complex128 primitive/base matrix on demand.")
        .fast_property<&gate_qubits>("qubits", "Controls followed by targets.")
        .method("replace", &gate_replace, "Return a gate with selected public attributes replaced.")
        .method("__str__", &gate_str)
        .method("dagger", &gate_dagger, "Return the adjoint gate (the gate itself when it is self-adjoint).")
        .method("decompose", &gate_decompose, py::arg("name") = py::none(),
                "Expand a composite gate one level onto this gate's qubits.");
    // With init off, dataclass leaves the constructor bound above in place. With slots on, it
    // returns a new class instead of changing the one passed in, so the result, and not the class
    // handed to it, has to be used from here on.
    py::object gate_class =
        gate.decorate(m.attr("dataclass")(py::arg("frozen") = true, py::arg("slots") = true, py::arg("init") = false));
    // The readers need the slot descriptors of the final class, which exist only after the
    // decoration, so this cannot move up.
    bind_gate_class(gate_class);
    m.attr("QuantumGate") = gate_class;

    // Goes through the `replace` method of the object, so a subclass that overrides it is
    // respected and unknown names are reported there.
    m.def(
        "replace_gate", [](py::handle gate, const py::kwargs& changes) { return gate.attr("replace")(**changes); },
        py::arg("gate"), "Compatibility helper replacing ``dataclasses.replace`` for compact gates.");
}
