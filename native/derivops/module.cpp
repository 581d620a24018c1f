// Module derivops: finite-difference derivative operators as sparse
// matrices, Trotter factories and block-encoding circuits.

#include <pybind11/pybind11.h>

#include "derivops.hpp"
#include "object_module.hpp"

namespace py = pybind11;

namespace {

constexpr const char* module_doc =
    "Concrete differential operator implementations.\n"
    "\n"
    "Three families of operators are provided: ``ClassicalOperator`` / ``CDiff``\n"
    "(sparse-matrix representation), ``TrotterOperator`` / ``TDiff`` (Trotterised\n"
    "quantum circuit) and ``BlockEncodingOperator`` / ``BDiff`` (block-encoding\n"
    "circuit).";

}  // namespace

ZELVANE_OBJECT_MODULE(derivops, m) {
    using namespace derivops;
    // The setting lasts as long as this object, so it covers all the registrations below.
    py::options options;
    options.disable_function_signatures();

    m.doc() = module_doc;
    // Comes before the class builders, since the code they register reads the interned names.
    init_names();
    // This is the module's live dict, so names assigned through m.attr further down are visible to
    // later lookups by global().
    objmod::set_module_namespace(PyModule_GetDict(m.ptr()));

    m.attr("np") = py::module_::import("numpy");
    m.attr("sp") = py::module_::import("scipy.sparse");
    m.attr("DifferentialOperator") = objmod::import_relative("base", "DifferentialOperator", 1);
    objmod::import_star_relative("trotter_circuits", 1);
    for (const char* name : {"first_order_derivative_block", "second_order_derivative_block",
                             "third_order_derivative_block", "fourth_order_derivative_block", "lcu_auxiliary"}) {
        m.attr(name) = objmod::import_relative("block_circuits", name, 1);
    }
    m.attr("Circuit") = objmod::import_relative("core", "Circuit", 4);

    py::object base = m.attr("DifferentialOperator");
    py::object classical = make_classical_operator(m, base);
    m.attr("ClassicalOperator") = classical;
    py::object trotter = make_trotter_operator(m, base);
    // Methods of TrotterOperator look the class up under this name on each call, to check operands
    // and to create results, so the attribute is needed besides the local object.
    m.attr("TrotterOperator") = trotter;
    py::object block = make_block_encoding_operator(m, base);
    m.attr("BlockEncodingOperator") = block;
    // The difference builders come last because each takes its finished family class as base.
    m.attr("CDiff") = make_cdiff(m, classical);
    m.attr("TDiff") = make_tdiff(m, trotter);
    m.attr("BDiff") = make_bdiff(m, block);
}
