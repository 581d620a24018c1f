// Module result: DensityMatrixResult, the query interface over one
// density-matrix state.

#include <pybind11/pybind11.h>

#include <deque>

#include "class_builder.hpp"
#include "module_names.hpp"
#include "object_module.hpp"
#include "result_members.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace result {
void init_result_object();
}

namespace {

using method_body = py::object (*)(py::handle, result::call_args, Py_ssize_t, PyObject*);

template <method_body Body>
PyObject* method_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return objmod::call_guarded([&]() -> PyObject* {
        if (nargs < 1) {
            PyErr_SetString(PyExc_TypeError, "method needs an instance as its first argument");
            return nullptr;
        }
        return Body(args[0], args + 1, nargs - 1, kwnames).release().ptr();
    });
}

template <method_body Body>
py::object c_method(const char* name, const char* doc) {
    static std::deque<PyMethodDef> defs;
    defs.push_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<Body>)),
                               METH_FASTCALL | METH_KEYWORDS, doc});
    py::object fn = result::own(PyCFunction_New(&defs.back(), nullptr));
    return result::own(PyInstanceMethod_New(fn.ptr()));
}

}  // namespace

ZELVANE_OBJECT_MODULE(result, m) {
    using namespace result;
    m.doc() = "User-facing result queries for dense density matrices.";
    init_names();
    set_module_dict(PyModule_GetDict(m.ptr()));

    m.attr("np") = py::module_::import("numpy");
    py::module_ validation = py::module_::import("zelvane.backend.execution.validation");
    m.attr("normalize_qubits") = validation.attr("normalize_qubits");
    m.attr("validate_probability_bitstring") = validation.attr("validate_probability_bitstring");
    py::module_ observable = py::module_::import("zelvane.backend.observable");
    m.attr("observable_to_local_operators") = observable.attr("observable_to_local_operators");
    m.attr("parse_observable_term") = observable.attr("parse_observable_term");
    m.attr("DensityMatrixState") = py::module_::import("zelvane.backend.density_matrix.state").attr("DensityMatrixState");
    init_result_object();

    objmod::class_builder cls(
        m, "DensityMatrixResult", "Query interface backed by one authoritative ``DensityMatrixState``.", py::tuple(),
        py::dict(py::arg("__slots__") = objmod::slot_names("_backend_state", "_classical_results_map", "_counts",
                                                            "_shots", "_classical_registers")));
    cls.init<&result_init>()
        .property("backend_state", &backend_state)
        .property("classical_results_map", &classical_results_map)
        .property("counts", &counts, &set_counts)
        .property("shots", &shots, &set_shots)
        .property("classical_registers", &classical_registers, &set_classical_registers)
        .property("state", &state)
        .property("num_qubits", &num_qubits)
        .property("trace", &trace)
        .property("purity", &purity)
        .property("probabilities", &probabilities)
        .attr("probability", c_method<&probability>("probability", nullptr))
        .attr("marginal_probabilities", c_method<&marginal_probabilities>("marginal_probabilities", nullptr))
        .attr("expectation", c_method<&expectation>("expectation", nullptr))
        .attr("_positive_trace", c_method<&positive_trace>("_positive_trace", nullptr))
        .attr("__repr__", c_method<&result_repr>("__repr__", nullptr));
    m.attr("DensityMatrixResult") = cls.type();
}
