// Module packed: GateChainPacked, the GateChain interface over one native
// packed gate store, with its list view and its lazy child view.

#include <pybind11/pybind11.h>

#include <array>

#include "call_args.hpp"
#include "class_builder.hpp"
#include "derived.hpp"
#include "facade.hpp"
#include "fast_paths.hpp"
#include "object_module.hpp"
#include "openqasm.hpp"
#include "sequence_reads.hpp"
#include "sequence_writes.hpp"
#include "views.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace {

using namespace packed_facade;

// The argument slots in these entry functions are plain pointers that nothing releases afterwards,
// so they are treated as borrowed from the caller and must not be kept without taking a reference.
void block_view_init_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Built on the first call and reused by later ones. The one parameter is required, which is
    // why arg[0] goes on without a null check.
    static const objmod::call_signature signature("_PackedBlockView.__init__", {"native"}, 1, 1);
    std::array<PyObject*, 1> arg{};
    signature.bind(args, nargs, kwnames, arg.data());
    block_view_init(self, arg[0]);
}

void proxy_init_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("_PackedDataProxy.__init__", {"owner"}, 1, 1);
    std::array<PyObject*, 1> arg{};
    signature.bind(args, nargs, kwnames, arg.data());
    proxy_init(self, arg[0]);
}

using objmod::annotations;

// Turns the null slot of an omitted optional argument into None, so leaving an argument out and
// passing None look the same to the callee. The result is borrowed.
PyObject* or_none(PyObject* value) { return value != nullptr ? value : Py_None; }

py::object add_gate_entry(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Two slots, of which only gate is required; v stays null where prepend was not passed.
    static const objmod::call_signature signature("GateChainPacked.add_gate", {"gate", "prepend"}, 2, 1);
    std::array<PyObject*, 2> v{};
    signature.bind(args, nargs, kwnames, v.data());
    // An omitted prepend becomes False here, not None as with or_none, so the callee gets a proper
    // flag.
    add_gate(self, v[0], v[1] != nullptr ? v[1] : Py_False);
    return py::none();
}

// The slots follow the order of the names in the signature, so the list and the v[i] below must
// change together. For example, gateCreator("x", 0, gate_name="X") fills v[0], v[1] and v[6], and
// the other six slots reach gate_creator as None.
py::object gate_creator_entry(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature(
        "GateChainPacked.gateCreator",
        {"gate_id", "target", "control", "control_state", "parameters", "matrix", "gate_name", "block_gate_sequence",
         "classical_target"},
        9, 2);
    std::array<PyObject*, 9> v{};
    signature.bind(args, nargs, kwnames, v.data());
    return gate_creator(self, v[0], v[1], or_none(v[2]), or_none(v[3]), or_none(v[4]), or_none(v[5]), or_none(v[6]),
                        or_none(v[7]), or_none(v[8]));
}

py::object add_multi_target_gate_entry(py::handle self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    // Here gate_name comes before block_gate_sequence, while the record call in
    // append_multi_target passes the block before the name; the two orders cannot be swapped for
    // one another.
    static const objmod::call_signature signature(
        "GateChainPacked.addMultiTargetGate",
        {"gate_id", "targets", "control", "control_state", "parameters", "matrix", "gate_name",
         "block_gate_sequence", "classical_target", "prepend"},
        10, 2);
    std::array<PyObject*, 10> v{};
    signature.bind(args, nargs, kwnames, v.data());
    // prepend is the tenth slot and defaults to False. multi_target_request has no field for it
    // and the general step there passes False to add_gate, so that shortcut serves appending only.
    add_multi_target_gate(self, v[0], v[1], or_none(v[2]), or_none(v[3]), or_none(v[4]), or_none(v[5]),
                          or_none(v[6]), or_none(v[7]), or_none(v[8]), v[9] != nullptr ? v[9] : Py_False);
    return py::none();
}

// A class whose __hash__ is None makes hash() raise TypeError. Both views compare with view_equals
// and would otherwise inherit the identity hash of object, which does not agree with such an
// equality. Each call returns a fresh dictionary, so the two classes share none.
py::dict unhashable() { return py::dict(py::arg("__hash__") = py::none()); }

// Sequence supplies __contains__, __iter__, __reversed__, index and count on top of the __len__
// and __getitem__ registered here. The base is read from the module, so it must have been set
// there first.
py::object make_block_view(py::module_& m) {
    py::tuple bases = py::make_tuple(m.attr("Sequence"));
    objmod::class_builder b(m, "_PackedBlockView", "Read-only, lazy child-sequence view retained by a block snapshot.",
                            bases, unhashable());
    b.init<&block_view_init_entry>()
        .property("_packed_store_native", &block_view_store)
        .fast_method_noargs<&block_view_len>("__len__")
        .fast_method<&block_view_getitem>("__getitem__", "index")
        .method("__eq__", &view_equals, py::arg("other"));
    return b.type();
}

// MutableSequence builds append, extend, pop, remove, reverse and clear from the five methods
// __len__, __getitem__, __setitem__, __delitem__ and insert. They are abstract in the base, so
// none of them can be dropped.
py::object make_data_proxy(py::module_& m) {
    py::tuple bases = py::make_tuple(m.attr("MutableSequence"));
    objmod::class_builder b(m, "_PackedDataProxy", "List-like mutable view over a :class:`GateChainPacked`.", bases,
                            unhashable());
    // The owner annotation is text because GateChainPacked does not exist yet when this class is
    // made.
    b.init<&proxy_init_entry>(nullptr, annotations({{"owner", "GateChainPacked"}}))
        .fast_method_noargs<&proxy_len>("__len__")
        .property("_packed_store_native", &proxy_store)
        .fast_method<&proxy_getitem>("__getitem__", "index")
        .method("__setitem__", &proxy_setitem, py::arg("index"), py::arg("value"))
        .method("__delitem__", &proxy_delitem, py::arg("index"))
        .method("insert", &proxy_insert, py::arg("index"), py::arg("value"))
        .method("copy", &proxy_copy)
        .method("__eq__", &view_equals, py::arg("other"));
    return b.type();
}

// Adds the methods in two runs, since dagger needs the finished inverse in between. capture_loaded
// later takes the add_gate and require_gate entries from this class's own dictionary; if either is
// missing, record_pristine() stays false and the record shortcuts are off.
py::object make_sequence(py::module_& m) {
    objmod::class_builder b(m, "GateChainPacked", "Memory-efficient C++ gate sequence with the ``GateChain`` API.");
    py::object none = py::none();
    b.init<&sequence_init>(nullptr, annotations({{"num_qubits", "int"}, {"name", "str"}}))
        .property("_packed_store_native", &sequence_store)
        .property("_data", &sequence_data, &set_data)
        .property("storage_bytes", &sequence_storage_bytes, "Return native record/auxiliary storage allocated by this sequence.")
        .property("storage_breakdown", &sequence_storage_breakdown,
                  "Return native record, auxiliary, resource, and string-table bytes.")
        .property("version", &sequence_version)
        .property("has_measurement", &sequence_has_measurement)
        .fast_method_noargs<&sequence_len>("__len__")
        .method("__iter__", &sequence_iter)
        .fast_method<&sequence_getitem>("__getitem__", "index")
        .static_method("_snapshot_native", &snapshot_native, py::arg("native"), py::arg("index"),
                       annotations({{"index", "int"}, {"return", "QuantumGate"}}))
        .method("_normalize_index", &normalize_index, py::arg("index"), annotations({{"index", "int"}, {"return", "int"}}))
        .static_method("_require_gate", &require_gate, py::arg("gate"))
        .method("_set_gate", &set_gate, py::arg("index"), py::arg("gate"))
        .method("_delete_gate", &delete_gate, py::arg("index"))
        .method("_insert_gate", &insert_gate, py::arg("index"), py::arg("gate"))
        .method("data", &sequence_data)
        .method("get_name", &sequence_get_name, annotations({{"return", "str"}}))
        .method("update_name", &sequence_update_name, py::arg("name"), annotations({{"name", "str"}}))
        .c_method<&add_gate_entry>("add_gate")
        .c_method<&gate_creator_entry>("gateCreator", nullptr, annotations({{"gate_id", "str"}}))
        .c_method<&add_multi_target_gate_entry>(
            "addMultiTargetGate", nullptr, annotations({{"gate_id", "str"}, {"gate_name", "str"}, {"prepend", "bool"}}))
        .method("copy", &sequence_copy)
        .method("__copy__", &sequence_shallow_copy)
        .method("__deepcopy__", &sequence_deepcopy, py::arg("memo"))
        .method("check_new_name", &check_new_name, py::arg("end"), annotations({{"end", "str"}, {"return", "str"}}))
        .method("reverse", &sequence_reverse)
        .method("repeat", &sequence_repeat, py::arg("times"), annotations({{"times", "int"}}))
        .method("inverse", &sequence_inverse);
    py::object cls = b.type();
    // Reading through __dict__ gives the stored descriptor itself, so both names share one object.
    // A subclass that overrides only inverse therefore keeps this dagger.
    b.attr("dagger", cls.attr("__dict__")["inverse"]);
    // Defaults given with py::arg are converted to Python objects once, at registration;
    // decompose() without arguments runs with n = 1 and name None.
    b.static_method("_decomposed_child", &decomposed_child, py::arg("block"), py::arg("child"),
                       annotations({{"block", "QuantumGate"}, {"child", "QuantumGate"}, {"return", "QuantumGate"}}))
        .method("decompose", &sequence_decompose, py::arg("n") = 1, py::arg("name") = none)
        .method("measure", &measure, py::arg("target"), py::arg("cl_target"))
        .method("control", &sequence_control, py::arg("num_control_qubits"), py::arg("control_state") = none,
                annotations({{"num_control_qubits", "int"}}))
        .method("append", &sequence_append, py::arg("gate_sequence"), py::arg("target"), py::arg("control") = none,
                py::arg("control_state") = none)
        .method("to_openqasm", &to_openqasm, py::arg("qreg_name") = "q", annotations({{"qreg_name", "str"}, {"return", "str"}}))
        .method("to_openqasm2", &to_openqasm2, py::arg("qreg_name") = "q", py::arg("creg_name") = "c",
                annotations({{"qreg_name", "str"}, {"creg_name", "str"}, {"return", "str"}}))
        .class_method("from_openqasm", &from_openqasm, py::arg("cls"), py::arg("qasm_code"),
                      "Parse OpenQASM and encode the resulting gates into packed storage.",
                      annotations({{"qasm_code", "str"}}));
    return b.type();
}

}  // namespace

ZELVANE_OBJECT_MODULE_VERSION_WARNING(packed, m) {
    // The setting lasts as long as this object lives, so it must stay a named local declared
    // before the definitions it should affect.
    py::options options;
    options.disable_function_signatures();

    m.doc() = "Python compatibility facade for the native packed gate sequence.";
    // Must come first: the interned names are plain pointers that the helpers and capture_loaded
    // use directly.
    init_names();
    // module_global looks names up at call time, so replacing QuantumGate in the module later is
    // noticed by record_pristine().
    zelvane::objmod::set_module_namespace(PyModule_GetDict(m.ptr()));

    py::module_ abc = py::module_::import("collections.abc");
    m.attr("MutableSequence") = abc.attr("MutableSequence");
    m.attr("Sequence") = abc.attr("Sequence");
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    // This import also puts gatecore into sys.modules, where capture_loaded looks for it.
    m.attr("QuantumGate") = import_relative("gate.gatecore", "QuantumGate", 2);
    // Has to be the same object that gatecore holds under this name; otherwise capture_loaded
    // stops early and the record shortcuts stay off.
    m.attr("validate_gate_parameters") = import_relative("gate.validation", "validate_gate_parameters", 2);
    m.attr("_validate_decompose_levels") = import_relative("gatechain", "_validate_decompose_levels", 1);

    // The store class is not loaded here. is_store copes with that by answering false until svkern
    // appears in sys.modules.
    m.def("_native_type", &native_type, "Return the native packed store class, importing the C++ extension.");
    make_iterator_type();

    // release() hands the reference to the raw pointer; without it the temporary would drop the
    // reference at the end of the statement. The three classes below are held the same way,
    // independently of their module attributes.
    classes.default_dtype = py::object(np.attr("complex128")).release().ptr();
    classes.block_view = make_block_view(m).release().ptr();
    m.attr("_PackedBlockView") = classes.block_view;
    classes.data_proxy = make_data_proxy(m).release().ptr();
    m.attr("_PackedDataProxy") = classes.data_proxy;
    classes.sequence = make_sequence(m).release().ptr();
    m.attr("GateChainPacked") = classes.sequence;
    // Must run after the last change to the classes, because it records their version tags. Adding
    // a method to GateChainPacked below this call would make sequence_class_pristine() false for
    // the rest of the process.
    fast::capture_loaded(m);
    // Limits a star import to the public class; the views and helpers remain reachable as module
    // attributes.
    py::list exported;
    exported.append(py::str("GateChainPacked"));
    m.attr("__all__") = exported;
}
