// Test-only module: the shared object-module helpers behind a few plain
// functions and one class.

#include <pybind11/pybind11.h>

#include "arg_kind.hpp"
#include "class_builder.hpp"
#include "object_module.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

// Builds the extension module objmod_probe, which exposes helpers from objmod to Python so that
// tests can call them directly. Two of them are bound through small lambdas that adapt Python
// arguments or turn a failure result into an exception. A class named Probe is then assembled with
// a builder from methods that mostly return their own arguments, and the vector operations are
// registered last on the same module.
void register_simd_ops(py::module_& m);  // simd_ops.cpp

namespace {

// Echoes what a method received, so tests see the binding.
py::tuple received(py::handle first, py::handle second) {
    // Handles own no reference, so each is borrowed into an object that holds its own before the
    // tuple is built.
    return py::make_tuple(py::reinterpret_borrow<py::object>(first), py::reinterpret_borrow<py::object>(second));
}

}  // namespace

ZELVANE_OBJECT_MODULE_VERSION_WARNING(objmod_probe, m) {
    m.def("int_arg", &objmod::int_arg, py::arg("value"), py::arg("arg"));
    m.def(
        "require_exact",
        [](py::handle value, py::handle type, const char* arg, bool none_ok, bool sentence) {
            // The cast checks nothing, so callers must pass a type object here.
            objmod::require_exact(value, reinterpret_cast<PyTypeObject*>(type.ptr()), arg, none_ok,
                                  sentence ? objmod::subclass_note::sentence : objmod::subclass_note::semicolon);
        },
        py::arg("value"), py::arg("type"), py::arg("arg"), py::arg("none_ok") = false, py::arg("sentence") = false);
    m.def(
        "warn_version_mismatch",
        [](const char* name, int compiled_major, int compiled_minor, int runtime_major, int runtime_minor) {
            // A false result must leave a Python exception pending, because error_already_set
            // picks that one up and carries it to the caller.
            if (!objmod::warn_version_mismatch(name, compiled_major, compiled_minor, runtime_major, runtime_minor))
                throw py::error_already_set();
        },
        py::arg("name"), py::arg("compiled_major"), py::arg("compiled_minor"), py::arg("runtime_major"),
        py::arg("runtime_minor"));

    objmod::class_builder probe(m, "Probe", "Carrier of annotated and plain methods.");
    // Instance methods name just the second parameter of received, since the first is the
    // instance, while class methods name both.
    probe.method("resize", &received, py::arg("num_qubits"), "Return what the method received.",
                 objmod::annotations({{"num_qubits", "int"}, {"name", "str"}, {"return", "str"}}))
        .method("plain", &received, py::arg("value"), "Unannotated.")
        .static_method("make", [](py::handle value) { return py::reinterpret_borrow<py::object>(value); },
                       py::arg("value"), objmod::annotations({{"value", "int"}}), "Return the value.")
        .class_method("build", &received, py::arg("cls"), py::arg("value"),
                      objmod::annotations({{"value", "int"}, {"return", "Probe"}}), "Return the class and value.")
        .class_method("plain_build", &received, py::arg("cls"), py::arg("value"));
    m.attr("Probe") = probe.type();
    register_simd_ops(m);
}
