/*
 * Holds the Python strings used as attribute names, wraps attribute lookup and calls without
 * arguments, and counts nested queries. init_names has to run before names() is of use, since the
 * table starts with null pointers.
 */
#include "module_names.hpp"

#include "interned.hpp"

namespace result {

namespace {

interned_names names_{};

}  // namespace

void init_names() {
    using zelvane::objmod::interned;
    // Filled by position, so the order must follow the fields of interned_names exactly. All
    // fields have one type: a swapped pair would compile and look up the wrong attribute.
    names_ = interned_names{
        interned("normalize_qubits"), interned("validate_probability_bitstring"),
        interned("observable_to_local_operators"), interned("parse_observable_term"),
        interned("DensityMatrixState"), interned("np"),
        interned("_backend_state"), interned("_classical_results_map"), interned("_counts"), interned("_shots"),
        interned("_classical_registers"),
        interned("backend_state"), interned("state"), interned("num_qubits"), interned("trace"), interned("dtype"),
        interned("to_numpy"), interned("marginal_probabilities"), interned("expectation"),
        interned("_positive_trace"), interned("items"), interned("qubits"), interned("real"), interned("imag"),
        interned("reshape"), interned("tensordot"), interned("moveaxis"), interned("shape"), interned("diag"),
        interned("isfinite"), interned("abs"), interned("sum"), interned("asarray"), interned("float64"),
        interned("axes"),
    };
}

const interned_names& names() { return names_; }

py::object get(py::handle obj, PyObject* name) { return own(PyObject_GetAttr(obj.ptr(), name)); }

py::object call_method0(py::handle obj, PyObject* name) { return own(PyObject_CallMethodNoArgs(obj.ptr(), name)); }

namespace {

constexpr int max_query_nesting = 1000;
// Counted per thread, as each thread has a C stack of its own.
thread_local int query_depth = 0;

}  // namespace

query_nesting::query_nesting() {
    // Tested before counting, because a constructor that throws gets no destructor call to undo
    // the increment.
    if (query_depth >= max_query_nesting) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        throw py::error_already_set();
    }
    ++query_depth;
}

query_nesting::~query_nesting() { --query_depth; }

}  // namespace result
