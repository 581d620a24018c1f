// Module result: DensityMatrixResult, the query interface over one
// density-matrix state.

#include <pybind11/pybind11.h>

#include "class_builder.hpp"
#include "module_namespace.hpp"
#include "module_names.hpp"
#include "object_module.hpp"
#include "result_members.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace result {
// Defined in result_object.cpp and declared here rather than in result_members.hpp, so a change of
// its signature has to be made in both places.
void init_result_object();
}

// Sets the module up in the order its members depend on: the interned names, the namespace they
// are looked up in, the outside functions and classes, and last the class itself. An import that
// fails throws before DensityMatrixResult is published.
ZELVANE_OBJECT_MODULE_VERSION_WARNING(result, m) {
    using namespace result;
    m.doc() = "User-facing result queries for dense density matrices.";
    // Until this runs, names() holds null pointers, and every attribute lookup of the members
    // takes its name from there.
    init_names();
    // Makes this module's dict the place where global() looks names up, so rebinding np or
    // normalize_qubits on the module changes what later queries call.
    objmod::set_module_namespace(PyModule_GetDict(m.ptr()));

    // The attribute names set from here on must match the strings interned in init_names. A
    // mismatch does not show at import; it appears as a NameError when a query first asks for the
    // name.
    m.attr("np") = py::module_::import("numpy");
    py::module_ validation = py::module_::import("zelvane.backend.execution.validation");
    m.attr("normalize_qubits") = validation.attr("normalize_qubits");
    m.attr("validate_probability_bitstring") = validation.attr("validate_probability_bitstring");
    py::module_ observable = py::module_::import("zelvane.backend.observable");
    m.attr("observable_to_local_operators") = observable.attr("observable_to_local_operators");
    m.attr("parse_observable_term") = observable.attr("parse_observable_term");
    // The constructor's isinstance test reads this attribute at each call, so it follows a
    // replacement of the class on the module.
    m.attr("DensityMatrixState") = py::module_::import("zelvane.backend.density_matrix.state").attr("DensityMatrixState");
    // Prepares the complex64 dtype that _positive_trace compares with, so it has to come before
    // any instance can be queried.
    init_result_object();

    // The slot names must equal the underscore names interned in init_names, because the
    // constructor and the accessors reach the slots by setattr and getattr with those strings.
    objmod::class_builder cls(
        m, "DensityMatrixResult", "Query interface backed by one authoritative ``DensityMatrixState``.", py::tuple(),
        py::dict(py::arg("__slots__") = objmod::slot_names("_backend_state", "_classical_results_map", "_counts",
                                                            "_shots", "_classical_registers")));
    using notes = objmod::annotations;
    // The public names are also internal links: probability calls self._positive_trace, which
    // reads self.trace, which reads self.state, which reads self.backend_state. Renaming one here
    // without its interned string breaks the queries that depend on it. Only counts, shots and
    // classical_registers are given a setter.
    cls.init<&result_init>("Hold a density-matrix state with its classical record.",
                           notes({{"backend_state", "DensityMatrixState"},
                                  {"classical_results_map", "dict[int, int] | None"},
                                  {"counts", "dict[str, int] | None"},
                                  {"shots", "int"},
                                  {"classical_registers", "dict[str, list[int]] | None"}}))
        .annotated_property("backend_state", &backend_state, notes({{"return", "DensityMatrixState"}}),
                            "The density-matrix state every query reads.")
        .annotated_property("classical_results_map", &classical_results_map, notes({{"return", "dict[int, int]"}}),
                            "Measured value per classical bit.")
        .annotated_property("counts", &counts, notes({{"return", "dict[str, int]"}}), &set_counts,
                            notes({{"value", "dict[str, int]"}, {"return", "None"}}), "Occurrences per bit string.")
        .annotated_property("shots", &shots, notes({{"return", "int"}}), &set_shots,
                            notes({{"value", "int"}, {"return", "None"}}), "Number of shots.")
        .annotated_property("classical_registers", &classical_registers,
                            notes({{"return", "dict[str, list[int]] | None"}}), &set_classical_registers,
                            notes({{"return", "None"}}), "Classical bits per register name, or None.")
        .annotated_property("state", &state, notes({{"return", "np.ndarray"}}),
                            "The dense density matrix, as the backend state hands it out.")
        .annotated_property("num_qubits", &num_qubits, notes({{"return", "int"}}), "Number of qubits of the state.")
        .annotated_property("trace", &trace, notes({{"return", "complex"}}), "Trace of the density matrix.")
        .annotated_property("purity", &purity, notes({{"return", "float"}}),
                            "Sum of the squared magnitudes of all elements (not normalised).")
        .annotated_property("probabilities", &probabilities, notes({{"return", "dict[str, float]"}}),
                            "Outcome probabilities over all qubits, character q for qubit q.")
        .c_method<&probability>("probability", "Probability of one outcome on the given qubits.",
                                notes({{"bitstring", "str"}, {"return", "float"}}))
        .c_method<&marginal_probabilities>("marginal_probabilities",
                                           "Outcome probabilities on the given qubits, those below threshold left out.",
                                           notes({{"threshold", "float"}, {"return", "dict[str, float]"}}))
        .c_method<&expectation>("expectation", "Expectation value of an observable or a list of weighted terms.",
                                notes({{"return", "complex"}}))
        .c_method<&positive_trace>("_positive_trace", "The real trace, once it is real, finite and positive.",
                                   notes({{"return", "float"}}))
        .c_method<&result_repr>("__repr__", nullptr, notes({{"return", "str"}}));
    m.attr("DensityMatrixResult") = cls.type();
}
