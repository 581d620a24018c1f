/*
 * Implements the constructors, accessors and gate-adding methods of two Python gate-container
 * classes through the CPython C API. Each entry point binds its vectorcall arguments with a static
 * signature into a small array, where a null slot means an omitted argument, and then works on the
 * instance through attribute reads and writes. The gates sit in a list attribute that the base
 * constructor creates. The builder methods create and add gates through Python method calls on the
 * instance, so subclass overrides take part. The class pointers and the default dtype are shared
 * state that set_classes and set_default_dtype must fill before a GateChain is constructed.
 */
#include "sequence.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "arg_kind.hpp"
#include "ascii_text.hpp"
#include "call_args.hpp"
#include "chain_globals.hpp"

namespace gatechain {

namespace objmod = zelvane::objmod;
using objmod::call_signature;

namespace {

// Null until the setters below run. init_base compares these by identity, so they must be the very
// objects the classes were built from.
PyObject* g_base_class = nullptr;
PyObject* g_chain_class = nullptr;
PyObject* g_base_init = nullptr;
PyObject* g_default_dtype = nullptr;

void require_str(PyObject* value, const char* arg, bool none_ok = false) {
    objmod::require_exact(value, &PyUnicode_Type, arg, none_ok, objmod::subclass_note::sentence);
}

// Turns an omitted argument into an explicit None, so that it can be forwarded to a Python call.
// The result is a borrowed reference either way.
PyObject* or_none(PyObject* value) { return value != nullptr ? value : Py_None; }

// The base constructor's work once its arguments are bound.
void init_fields(PyObject* self, PyObject* num_qubits_arg, PyObject* name_arg) {
    // The count is converted before the name is checked, so if both are bad the error is about
    // num_qubits. Only an omitted name gets the default; an explicit None goes on to the string
    // check.
    py::object num_qubits = objmod::int_arg(num_qubits_arg, "num_qubits");
    PyObject* name = name_arg != nullptr ? name_arg : names.sequence_base_name;
    require_str(name, "name");
    set(self, names.data_field, own(PyList_New(0)));
    set(self, names.num_qubits_field, num_qubits);
    set(self, names.name_field, name);
}

// super(GateChain, self).__init__(num_qubits, name): straight to the base
// body while the class after GateChain in the instance's order is the base
// with its own constructor, else through the ordinary lookup.
void init_base(PyObject* self, PyObject* num_qubits, PyObject* name) {
    // For the class order (GateChain, GateChainBase, object) the match is at i = 0 and the next
    // entry is the base, so the direct path applies. For (S, GateChain, Mixin, GateChainBase,
    // object) the next entry is Mixin, whose constructor must get its turn through super().
    PyObject* mro = Py_TYPE(self)->tp_mro;
    if (mro != nullptr) {
        const Py_ssize_t n = PyTuple_GET_SIZE(mro);
        for (Py_ssize_t i = 0; i + 1 < n; ++i) {
            if (PyTuple_GET_ITEM(mro, i) != g_chain_class) continue;
            PyObject* next = PyTuple_GET_ITEM(mro, i + 1);
            if (next == g_base_class) {
                // A null result means either a missing key or an error, hence the check of the
                // error indicator. If __init__ has been replaced on the base class, the identity
                // test below fails and the ordinary lookup finds the replacement.
                PyObject* init = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(next)->tp_dict, names.init);
                if (init == nullptr && PyErr_Occurred()) throw py::error_already_set();
                if (init == g_base_init) {
                    init_fields(self, num_qubits, name);
                    return;
                }
            }
            break;
        }
    }
    py::object parent = call(reinterpret_cast<PyObject*>(&PySuper_Type), {g_chain_class, self});
    call(get(parent, names.init), {num_qubits, name});
}

// gate.id.lower() == "measure"
bool is_measure(PyObject* gate) {
    py::object id = get(gate, names.id);
    // Exact ASCII strings are compared in place, without allocating a lowered copy. A str subclass
    // may define its own lower(), and other text needs Unicode rules, so both take the method call
    // below.
    if (PyUnicode_CheckExact(id.ptr())) {
        if (const std::optional<std::string_view> text = zelvane::ascii_view(id.ptr())) {
            // Lowercasing ASCII never changes the length, so only ids of seven characters can
            // match.
            if (text->size() != 7) return false;
            static constexpr char want[] = "measure";
            for (std::size_t i = 0; i < 7; ++i) {
                char ch = (*text)[i];
                // Upper and lower case ASCII letters differ only in bit 0x20: 'M' is 0x4D and
                // becomes 0x6D, 'm'. The range test keeps the flip away from characters that are
                // not capitals.
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch ^ 0x20);
                if (ch != want[i]) return false;
            }
            return true;
        }
    }
    py::object lowered = call_method(id, names.lower, {});
    const int eq = PyObject_RichCompareBool(lowered.ptr(), names.measure, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq != 0;
}

// Whether any gate of the collection, or of its children at any depth, is a
// measurement. Walks with a stack of iterators, one per nesting level.
bool sequence_has_measurement(PyObject* collection) {
    // The guard counts only levels below the top one. It is entered before each nested push and
    // left after each pop that still leaves a level on the stack, so the two must stay paired.
    nesting_guard guard;
    std::vector<py::object> stack;
    stack.push_back(own(PyObject_GetIter(collection)));
    while (!stack.empty()) {
        PyObject* item = PyIter_Next(stack.back().ptr());
        // PyIter_Next returns null both at the end and on failure; only the error indicator tells
        // them apart.
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            stack.pop_back();
            if (!stack.empty()) guard.leave();
            continue;
        }
        py::object gate = py::reinterpret_steal<py::object>(item);
        // A gate is tested before its children, and the first match ends the walk, so later gates
        // are not visited.
        if (is_measure(item)) return true;
        py::object children = get(gate, names.block_gate_sequence);
        // None marks a gate without children. An empty collection is pushed all the same and
        // popped on the next turn.
        if (children.is_none()) continue;
        guard.enter(" while looking for measurements in nested gates");
        stack.push_back(own(PyObject_GetIter(children.ptr())));
    }
    return false;
}

// gateCreator's work on bound arguments (nullptr: the default None).
py::object create_gate(PyObject* const* v) {
    // The slots follow gateCreator's parameter order: gate_id, target, control, control_state,
    // parameters, matrix, gate_name, block_gate_sequence, classical_target.
    PyObject* gate_id = v[0];
    require_str(gate_id, "gate_id");
    // Looked up on each call, so a validator replaced in the module takes effect. The owned
    // reference keeps it alive if the Python code it runs rebinds that global.
    py::object validate = py::reinterpret_borrow<py::object>(module_global(names.validate_gate_parameters));
    py::object parameters = call(validate, {gate_id, or_none(v[4])});
    py::object gate_class = py::reinterpret_borrow<py::object>(module_global(names.quantum_gate));
    // The values follow gate_kwnames and not the slot order: v[7], the block gates, comes before
    // v[6], the gate name. The list and the keyword tuple must change together. The parameters are
    // those the validator returned, not v[4].
    return call(gate_class,
                {gate_id, v[1], or_none(v[2]), or_none(v[3]), parameters.ptr(), or_none(v[5]), or_none(v[7]),
                 or_none(v[6]), or_none(v[8])},
                names.gate_kwnames);
}

}  // namespace

void set_classes(py::handle base, py::handle chain, py::handle base_init) {
    // Borrowing adds a reference and release() gives it to the raw pointer, so the classes stay
    // alive without a C++ object whose destructor would run at process exit.
    g_base_class = py::reinterpret_borrow<py::object>(base).release().ptr();
    g_chain_class = py::reinterpret_borrow<py::object>(chain).release().ptr();
    g_base_init = py::reinterpret_borrow<py::object>(base_init).release().ptr();
}

bool uses_base_copy(PyObject* self) {
    PyObject* own_copy = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(g_base_class)->tp_dict, names.copy);
    if (own_copy == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    // Identity of the function found through the class order shows whether a subclass overrides
    // copy(). chain_repeat relies on this before it estimates the size of the copied list.
    return _PyType_Lookup(Py_TYPE(self), names.copy) == own_copy;
}

void set_default_dtype(py::handle dtype) {
    g_default_dtype = py::reinterpret_borrow<py::object>(dtype).release().ptr();
}

void base_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("GateChainBase.__init__", {"num_qubits", "name"}, 2, 1);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    init_fields(self, v[0], v[1]);
    }

py::object base_data(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChainBase.data", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    return objmod::expect_result(get(self, names.data_field), &PyList_Type);
}

py::object base_get_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChainBase.get_name", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    return objmod::expect_result(get(self, names.name_field), &PyUnicode_Type);
}

py::object base_update_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChainBase.update_name", {"name"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    // Checked before the write, so a rejected name leaves the old one in place.
    require_str(v[0], "name");
    set(self, names.name_field, v[0]);
    return py::none();
}

py::object base_add_gate(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChainBase.add_gate", {"gate", "prepend"}, 2, 1);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    PyObject* gate = v[0];
    const bool prepend = v[1] != nullptr && truth(v[1]);
    py::object data = get(self, names.data_field);
    // Only an exact list is changed through the C API. Any other container, list subclasses
    // included, has its own insert or append called, so that its overrides run.
    if (PyList_CheckExact(data.ptr())) {
        if ((prepend ? PyList_Insert(data.ptr(), 0, gate) : PyList_Append(data.ptr(), gate)) < 0) {
            throw py::error_already_set();
        }
    } else if (prepend) {
        py::object zero = own(PyLong_FromLong(0));
        call_method(data, names.insert, {zero.ptr(), gate});
    } else {
        call_method(data, names.append, {gate});
    }
    return py::none();
}

py::object base_copy(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChainBase.copy", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    // Read one after the other: the order of argument evaluation is not fixed.
    py::object num_qubits = get(self, names.num_qubits_field);
    py::object name = get(self, names.name_field);
    py::object result = new_sequence(type_of(self), num_qubits, name);
    py::object data = get(self, names.data_field);
    // The copy is shallow: a new list that shares the gate objects. PyList_GetSlice cuts the
    // oversized end index down to the list's length.
    py::object copied = PyList_CheckExact(data.ptr()) ? own(PyList_GetSlice(data.ptr(), 0, PY_SSIZE_T_MAX))
                                                      : call_method(data, names.copy, {});
    set(result, names.data_field, copied);
    return result;
}

void chain_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("GateChain.__init__", {"num_qubits", "name", "dtype"}, 3, 1);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::object num_qubits = objmod::int_arg(v[0], "num_qubits");
    // The default is chosen here because init_fields would fall back to the base class's default
    // name.
    PyObject* name = v[1] != nullptr ? v[1] : names.sequence_name;
    require_str(name, "name");
    init_base(self, num_qubits.ptr(), name);
    set(self, names.dtype, v[2] != nullptr ? v[2] : g_default_dtype);
    }

py::object chain_has_measurement(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.has_measurement", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object data = get(self, names.data_field);
    return py::bool_(sequence_has_measurement(data.ptr()));
}

py::object chain_gate_creator(py::handle /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("GateChain.gateCreator",
                                    {"gate_id", "target", "control", "control_state", "parameters", "matrix",
                                     "gate_name", "block_gate_sequence", "classical_target"},
                                    9, 2);
    PyObject* v[9];
    sig.bind(args, nargs, kwnames, v);
    return create_gate(v);
}

py::object chain_add_multi_target_gate(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.addMultiTargetGate",
                                    {"gate_id", "targets", "control", "control_state", "parameters", "matrix",
                                     "gate_name", "block_gate_sequence", "classical_target", "prepend"},
                                    10, 2);
    PyObject* v[10];
    sig.bind(args, nargs, kwnames, v);
    // Reduced to a real bool once, so the argument's truth test does not run again for each
    // target.
    PyObject* prepend = v[9] != nullptr && truth(v[9]) ? Py_True : Py_False;
    require_str(v[0], "gate_id");
    // The qualified objmod::or_none is the flag that permits None; the plain or_none is the helper
    // above.
    require_str(or_none(v[6]), "gate_name", objmod::or_none);
    py::object targets = own(PyObject_GetIter(v[1]));
    // Makes one gate per target and adds it at once. With prepend and the base add_gate, targets
    // 0, 1, 2 end up in the list as 2, 1, 0. If a later target fails, the gates already added
    // stay.
    while (PyObject* item = PyIter_Next(targets.ptr())) {
        py::object target = py::reinterpret_steal<py::object>(item);
        py::object gate = call_method(self, names.gate_creator,
                                      {v[0], item, or_none(v[2]), or_none(v[3]), or_none(v[4]), or_none(v[5]),
                                       or_none(v[6]), or_none(v[7]), or_none(v[8])});
        call_method(self, names.add_gate, {gate.ptr(), prepend}, names.prepend_kwnames);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
}

py::object chain_measure(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.measure", {"target", "cl_target"}, 2, 2);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    // Both arguments may be any iterable. They are turned into tuples first, so one that can't be
    // iterated fails before a gate is made.
    py::object target = own(PySequence_Tuple(v[0]));
    py::object classical = own(PySequence_Tuple(v[1]));
    py::object gate = call_method(self, names.gate_creator, {names.measure, target.ptr(), classical.ptr(), names.measure},
                                  names.measure_kwnames);
    call_method(self, names.add_gate, {gate.ptr()});
    return py::none();
}

}  // namespace gatechain
