/*
 * Derives new gate sequences from existing ones (reversed, repeated, adjoint, controlled,
 * decomposed), nests one sequence inside another as a block gate, and converts to and from QASM
 * text. The deriving methods set fields only on the object they build, while append adds to its
 * receiver. The steps go through Python method calls, so they build on each other and honour
 * overrides: reversal is an append followed by a decompose, and append flattens packed children
 * into tuples with materialize. Level counts share one validator, whose quick path depends on two
 * module globals saved by set_level_globals.
 */
#include "transforms.hpp"

#include <vector>

#include "arg_kind.hpp"
#include "call_args.hpp"
#include "chain_globals.hpp"
#include "sequence.hpp"
#include "type_internals.hpp"

namespace gatechain {

namespace objmod = zelvane::objmod;
using objmod::call_signature;

namespace {

// The Python error must be set before the throw, because error_already_set captures the pending
// error when it is constructed.
[[noreturn]] void raise(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

PyObject* or_none(PyObject* value) { return value != nullptr ? value : Py_None; }

// The test may run a Python __instancecheck__, so a negative result is an exception to pass on and
// not a "no".
bool is_instance(PyObject* value, py::handle cls) {
    const int r = PyObject_IsInstance(value, cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Compares as Python objects, so integers too large for a C type work as well.
bool less_than_zero(PyObject* value) {
    py::object zero = own(PyLong_FromLong(0));
    const int r = PyObject_RichCompareBool(value, zero.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object int_object(long value) { return own(PyLong_FromLong(value)); }

// range(start, stop, step) with Python ints of any size.
py::object make_range(PyObject* start, PyObject* stop, PyObject* step) {
    return call(reinterpret_cast<PyObject*>(&PyRange_Type), {start, stop, step});
}

// The receiver's name with `end` toggled at its end.
py::object toggled_name(PyObject* self, PyObject* end) {
    py::object name = get(self, names.name_field);
    // The macro does not check its argument: `end` must already be known to be a str, which
    // chain_check_new_name ensures.
    const Py_ssize_t end_length = PyUnicode_GET_LENGTH(end);
    // Every string ends with the empty string, and cutting off nothing would give the same name,
    // so the result is settled here.
    if (end_length == 0) return name;
    bool ends;
    if (PyUnicode_Check(name.ptr())) {
        // The direction +1 matches at the tail; -1 would match at the start.
        const Py_ssize_t r = PyUnicode_Tailmatch(name.ptr(), end, 0, PY_SSIZE_T_MAX, +1);
        if (r < 0) throw py::error_already_set();
        ends = r != 0;
    } else {
        ends = truth(call_method(name, names.endswith, {end}).ptr());
    }
    // With end "_r", "bell" becomes "bell_r", and "bell_r", of length 6, is cut to its first 6 - 2
    // = 4 characters, "bell". Toggling twice thus gives back the first name.
    if (!ends) return own(PyNumber_Add(name.ptr(), end));
    const Py_ssize_t length = PyObject_Length(name.ptr());
    if (length < 0) throw py::error_already_set();
    return own(PySequence_GetSlice(name.ptr(), 0, length - end_length));
}

py::object checked_new_name(PyObject* self, PyObject* end) {
    // Called as a method and not as toggled_name directly, so that a subclass can decide how
    // derived names look.
    return call_method(self, names.check_new_name, {end});
}

// Body shared by inverse() and dagger().
py::object adjoint(const call_signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    sig.bind(args, nargs, kwnames, nullptr);
    py::object new_name = checked_new_name(self, names.dagger_suffix);
    py::object result = new_sequence(type_of(self), get(self, names.num_qubits_field), new_name);
    py::object data = get(self, names.data_field);
    // The adjoint of a product is the product of the adjoints in reverse order, so the gates [A,
    // B] become [B.dagger(), A.dagger()]. Both the reversal and the per-gate dagger are needed.
    py::object backwards = call(reinterpret_cast<PyObject*>(&PyReversed_Type), {data.ptr()});
    py::object gates = own(PyList_New(0));
    while (PyObject* item = PyIter_Next(backwards.ptr())) {
        py::object gate = py::reinterpret_steal<py::object>(item);
        py::object adjoint_gate = call_method(gate, names.dagger, {});
        // The gates are gathered in a plain list that replaces the new sequence's data field at
        // the end, so add_gate is not called for them.
        if (PyList_Append(gates.ptr(), adjoint_gate.ptr()) < 0) throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    set(result, names.data_field, gates);
    return result;
}

// The level-count globals as the module imported them. While both are still
// in place an exact int is known to pass the instance tests.
PyObject* g_loaded_integral = nullptr;
PyObject* g_loaded_np = nullptr;

bool level_globals_unchanged() {
    PyObject* dict = module_dict();
    // Compares by identity. A name deleted from the module gives null, which differs from the
    // saved pointer and sends the validator down its full path.
    const bool same = PyDict_GetItemWithError(dict, names.integral) == g_loaded_integral &&
                      PyDict_GetItemWithError(dict, names.np) == g_loaded_np;
    if (PyErr_Occurred()) throw py::error_already_set();
    return same;
}

// The length of the receiver's gate list when it can be seen without running
// any Python code (an exact list in the instance dict, under a name the class
// does not define), else -1.
Py_ssize_t plain_list_length(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // A custom attribute hook or a class attribute such as a property could run Python code or
    // hide the instance's value, so either one makes the length unknown.
    if (!objmod::uses_generic_getattr(type) || objmod::lookup_in_mro(type, names.data_field) != nullptr) return -1;
    // With no class attribute of that name the generic lookup reads the
    // instance's own attributes only.
    PyObject* data = PyObject_GenericGetAttr(self, names.data_field);
    // This is only a probe, so a missing attribute is not an error here. It must be cleared, or
    // the pending exception would surface in a later, unrelated call.
    if (data == nullptr) {
        PyErr_Clear();
        return -1;
    }
    const Py_ssize_t length = PyList_CheckExact(data) ? PyList_GET_SIZE(data) : -1;
    Py_DECREF(data);
    return length;
}

void require_str(PyObject* value, const char* arg) {
    objmod::require_exact(value, &PyUnicode_Type, arg, false, objmod::subclass_note::sentence);
}

}  // namespace

py::object validate_decompose_levels(PyObject* value) {
    static constexpr const char* text = "n must be a non-negative integer.";
    // An exact int is never a bool, since bool is a subclass, and it counts as Integral. With both
    // globals untouched, only the sign is left to test.
    if (PyLong_CheckExact(value) && level_globals_unchanged()) {
        if (less_than_zero(value)) raise(PyExc_ValueError, text);
        return py::reinterpret_borrow<py::object>(value);
    }
    // bool derives from int and would pass the Integral test below, so True would be taken as one
    // level. It has to be refused before that test, as does NumPy's own boolean.
    if (PyBool_Check(value)) raise(PyExc_TypeError, text);
    // Globals are held while Python code (an __instancecheck__, a module
    // __getattr__) runs that could replace them in the namespace.
    py::object np = py::reinterpret_borrow<py::object>(module_global(names.np));
    py::object np_bool = get(np, names.bool_);
    if (is_instance(value, np_bool)) raise(PyExc_TypeError, text);
    py::object integral = py::reinterpret_borrow<py::object>(module_global(names.integral));
    if (!is_instance(value, integral)) raise(PyExc_TypeError, text);
    // The sign is tested after the type, so -1.5 raises TypeError while -1 raises ValueError.
    if (less_than_zero(value)) raise(PyExc_ValueError, text);
    // Other integral types, such as NumPy integers, become a Python int, so callers can use the
    // PyLong functions on the result.
    return own(PyNumber_Long(value));
}

void set_level_globals(py::handle integral, py::handle np) {
    // These must be the same objects that stand in the module's namespace. With others, the
    // identity test fails and exact ints merely take the longer route.
    g_loaded_integral = py::reinterpret_borrow<py::object>(integral).release().ptr();
    g_loaded_np = py::reinterpret_borrow<py::object>(np).release().ptr();
}

py::object materialize(PyObject* gates) {
    struct level {
        py::object items;  // iterator over the level's gates
        py::object done;  // list of the level's finished gates
        py::object owner;  // the gate whose children this level holds; none at the top
    };
    // Rebuilds nested gates bottom-up with an explicit stack instead of recursion. For [a, B]
    // where B holds c, a joins the top list and B opens a second level; that level ends as (c,),
    // B.replace gives B', and the result is (a, B').
    nesting_guard guard;
    std::vector<level> stack;
    stack.push_back({own(PyObject_GetIter(gates)), own(PyList_New(0)), py::object()});
    for (;;) {
        PyObject* item = PyIter_Next(stack.back().items.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            py::object children = own(PyList_AsTuple(stack.back().done.ptr()));
            // Only the top level has no owner, so its finished tuple is the answer.
            if (stack.size() == 1) return children;
            // The owner is moved out before pop_back destroys its level. After the pop,
            // stack.back() is the parent level, which is where the rebuilt gate belongs.
            py::object owner = std::move(stack.back().owner);
            stack.pop_back();
            guard.leave();
            py::object rebuilt = call_method(owner, names.replace, {children.ptr()}, names.children_kwnames);
            if (PyList_Append(stack.back().done.ptr(), rebuilt.ptr()) < 0) throw py::error_already_set();
            continue;
        }
        py::object gate = py::reinterpret_steal<py::object>(item);
        py::object children = get(gate, names.block_gate_sequence);
        if (children.is_none()) {
            // A gate without children is passed on as the same object; only gates with children
            // are replaced.
            if (PyList_Append(stack.back().done.ptr(), item) < 0) throw py::error_already_set();
            continue;
        }
        // Entered before the push and left after the matching pop, so the guard's depth equals the
        // number of levels below the top.
        guard.enter(" while materializing nested gates");
        stack.push_back({own(PyObject_GetIter(children.ptr())), own(PyList_New(0)), std::move(gate)});
    }
}

py::object module_validate_decompose_levels(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("_validate_decompose_levels", {"value"}, 1, 1, false);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return validate_decompose_levels(v[0]);
}

py::object module_materialize_gate_sequence(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("materialize_gate_sequence", {"gates"}, 1, 1, false);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    return materialize(v[0]);
}

py::object chain_check_new_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.check_new_name", {"end"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    require_str(v[0], "end");
    return toggled_name(self, v[0]);
}

py::object chain_reverse(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.reverse", {}, 0, 0);
    sig.bind(args, nargs, kwnames, nullptr);
    py::object new_name = checked_new_name(self, names.reversed_suffix);
    py::object n = get(self, names.num_qubits_field);
    py::object one = int_object(1), minus_one = int_object(-1);
    py::object top = own(PyNumber_Subtract(n.ptr(), one.ptr()));
    // With 3 qubits, top is 2 and range(2, -1, -1) gives 2, 1, 0, so the receiver's qubit 0 lands
    // on qubit 2. With 0 qubits the range is empty.
    py::object targets = make_range(top.ptr(), minus_one.ptr(), minus_one.ptr());
    // The composite gate turns the range into a tuple; a count no tuple can
    // hold fails here, as it would there, before anything is made.
    const Py_ssize_t size = PyObject_Size(targets.ptr());
    if (size < 0) throw py::error_already_set();
    // PyObject_Size has already failed for lengths beyond Py_ssize_t. This bound covers the
    // tuple's memory: with 8-byte pointers it allows at most 2^60 - 1 entries.
    if (size > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*))) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    py::object wrapper = new_sequence(type_of(self), n, new_name);
    // The receiver goes in as a single block gate on the reversed qubits. Decomposing once, the
    // default, then unpacks that block into a new sequence, which is returned.
    call_method(wrapper, names.append, {self, targets.ptr()});
    return call_method(wrapper, names.decompose, {});
}

py::object chain_repeat(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.repeat", {"times"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    py::object times = objmod::int_arg(v[0], "times");
    // A count no list can be repeated by fails as list repetition would,
    // before anything is made.
    const Py_ssize_t count = PyNumber_AsSsize_t(times.ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The copy holds the receiver's gate list when copy() is the base's own.
    const Py_ssize_t length = uses_base_copy(self) ? plain_list_length(self) : -1;
    if (count > 0 && length > 0 &&
        length > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*)) / count) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    py::object result = call_method(self, names.copy, {});
    // %S formats the count with str(), so repeating "bell" 3 times gives "bell**3".
    py::object suffix = own(PyUnicode_FromFormat("**%S", times.ptr()));
    py::object name = own(PyNumber_Add(call_method(result, names.get_name, {}).ptr(), suffix.ptr()));
    call_method(result, names.update_name, {name.ptr()});
    // Repeating a list repeats references: [a, b] times 2 is [a, b, a, b] with the same gate
    // objects. A zero or negative count gives an empty list.
    py::object data = get(result, names.data_field);
    set(result, names.data_field, own(PyNumber_Multiply(data.ptr(), times.ptr())));
    return result;
}

py::object chain_inverse(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    // inverse and dagger do the same work; each has its own signature so that argument errors name
    // the method that was called.
    static const call_signature sig("GateChain.inverse", {}, 0, 0);
    return adjoint(sig, self, args, nargs, kwnames);
}

py::object chain_dagger(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.dagger", {}, 0, 0);
    return adjoint(sig, self, args, nargs, kwnames);
}

py::object chain_decompose(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.decompose", {"n", "name"}, 2, 0);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    // Held in a local because validate_decompose_levels receives only the raw pointer.
    py::object one = int_object(1);
    py::object levels = validate_decompose_levels(v[0] != nullptr ? v[0] : one.ptr());
    PyObject* filter = or_none(v[1]);
    // More levels than fit in a machine word never finish either way.
    const Py_ssize_t count = PyLong_AsSsize_t(levels.ptr());
    // The validated count is never negative, so -1 can only come from overflow. The error is
    // dropped and the loop runs without an upper bound.
    if (count == -1 && PyErr_Occurred()) PyErr_Clear();
    const bool endless = count == -1;
    // Zero levels return the receiver itself, not a copy, so changes to the result are changes to
    // the receiver.
    if (count == 0) return py::reinterpret_borrow<py::object>(self);
    const py::object cls = type_of(self);
    py::object current = py::reinterpret_borrow<py::object>(self);
    // Each level reads the gates of the one before. With n = 2 and a gate A that expands to B and
    // C, the first pass builds [B, C] and the second asks B and C to decompose in turn.
    for (Py_ssize_t level = 0; endless || level < count; ++level) {
        // A level over few or no gates runs hardly any Python code, so signals are polled here to
        // let Ctrl-C stop a very long loop.
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        // The receiver's fields as they stand when each level starts.
        py::object num_qubits = get(self, names.num_qubits_field);
        py::object name = get(self, names.name_field);
        py::object next = new_sequence(cls, num_qubits, name);
        py::object gates = own(PyObject_GetIter(get(current, names.data_field).ptr()));
        while (PyObject* item = PyIter_Next(gates.ptr())) {
            py::object gate = py::reinterpret_steal<py::object>(item);
            py::object expanded = call_method(gate, names.decompose, {filter}, names.name_kwnames);
            py::object parts = own(PyObject_GetIter(expanded.ptr()));
            while (PyObject* part = PyIter_Next(parts.ptr())) {
                py::object owned = py::reinterpret_steal<py::object>(part);
                // Goes through add_gate on the new sequence, so an override sees each expanded
                // gate.
                call_method(next, names.add_gate, {part});
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        // The receiver is only the first source. Moving over current drops this method's hold on
        // the previous level's sequence.
        current = std::move(next);
    }
    return current;
}

py::object chain_control(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.control", {"num_control_qubits", "control_state"}, 2, 1);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    py::object k = objmod::int_arg(v[0], "num_control_qubits");
    if (less_than_zero(k.ptr())) raise(PyExc_ValueError, "num_control_qubits must be non-negative");
    py::object n = get(self, names.num_qubits_field);
    py::object name = get(self, names.name_field);
    // Every qubit tuple is made before the new sequence, so a count no tuple
    // can hold fails first.
    py::object zero = int_object(0), one = int_object(1);
    // The controls are placed after the existing qubits. For n = 2 and k = 1, total is 3, the
    // targets are (0, 1) and the controls are (2,), so the receiver's gates keep their qubit
    // numbers.
    py::object total = own(PyNumber_Add(n.ptr(), k.ptr()));
    py::object targets = own(PySequence_Tuple(make_range(zero.ptr(), n.ptr(), one.ptr()).ptr()));
    py::object controls = own(PySequence_Tuple(make_range(n.ptr(), total.ptr(), one.ptr()).ptr()));
    py::object control_state;
    if (v[1] == nullptr || v[1] == Py_None) {
        py::object single = py::make_tuple(1);
        // By default each control must be 1: (1,) times k gives (1, 1, 1) for k = 3 and an empty
        // tuple for k = 0.
        control_state = own(PyNumber_Multiply(single.ptr(), k.ptr()));
    } else {
        control_state = py::reinterpret_borrow<py::object>(v[1]);
    }
    // For "bell" and k = 2 the new name is "bell_controlled_by_2_qubits". The block gate inside
    // keeps the plain name.
    py::object suffix = own(PyUnicode_FromFormat("_controlled_by_%S_qubits", k.ptr()));
    py::object new_name = own(PyNumber_Add(name.ptr(), suffix.ptr()));
    py::object result = new_sequence(type_of(self), total, new_name);
    // The tuple is a snapshot, so gates added to the receiver later do not appear in the
    // controlled block.
    py::object children = own(PySequence_Tuple(get(self, names.data_field).ptr()));
    // Called on the new sequence, not the receiver, and passed to that same object's add_gate.
    py::object gate = call_method(result, names.gate_creator,
                                  {names.block, targets.ptr(), controls.ptr(), control_state.ptr(), children.ptr(),
                                   name.ptr()},
                                  names.block_kwnames);
    call_method(result, names.add_gate, {gate.ptr()});
    return result;
}

py::object chain_append(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.append", {"gate_sequence", "target", "control", "control_state"}, 4,
                                    2);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    // The child is reached only through its data() and get_name() methods, so any object that
    // offers both will do.
    py::object children = call_method(v[0], names.data, {});
    PyObject* marker = nullptr;
    // A missing attribute leaves marker null without raising, and other failures return -1. Only
    // the marker's presence matters, so its reference is dropped at once.
    if (_PyObject_LookupAttr(children.ptr(), names.packed_marker, &marker) < 0) throw py::error_already_set();
    if (marker != nullptr) {
        Py_DECREF(marker);
        // The packed container is replaced by a plain tuple of gates, rebuilt at all depths,
        // before it becomes the block's children.
        children = materialize(children.ptr());
    }
    py::object child_name = call_method(v[0], names.get_name, {});
    py::object gate = call_method(self, names.gate_creator,
                                  {names.block, v[1], or_none(v[2]), or_none(v[3]), children.ptr(), child_name.ptr()},
                                  names.block_kwnames);
    call_method(self, names.add_gate, {gate.ptr()});
    return py::none();
}

py::object chain_to_openqasm(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.to_openqasm", {"qreg_name"}, 1, 0);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    PyObject* qreg = v[0] != nullptr ? v[0] : names.q;
    require_str(qreg, "qreg_name");
    // The writer is imported on each call, after the register name has passed its check, so a bad
    // argument fails without touching the QASM module.
    py::object writer = import_from("qasm.qasm", 2, "gate_sequence_to_qasm");
    py::object text = call(writer, {self, qreg}, names.qreg_kwnames);
    return objmod::expect_result(std::move(text), &PyUnicode_Type);
}

py::object chain_to_openqasm2(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* self = self_handle.ptr();
    static const call_signature sig("GateChain.to_openqasm2", {"qreg_name", "creg_name"}, 2, 0);
    PyObject* v[2];
    sig.bind(args, nargs, kwnames, v);
    PyObject* qreg = v[0] != nullptr ? v[0] : names.q;
    PyObject* creg = v[1] != nullptr ? v[1] : names.c;
    require_str(qreg, "qreg_name");
    require_str(creg, "creg_name");
    py::object writer = import_from("qasm.qasm2", 2, "gate_sequence_to_qasm2");
    py::object text = call(writer, {self, qreg, creg}, names.qreg_creg_kwnames);
    // The writer is ordinary Python code that may return anything, so its result goes through a
    // string check first.
    return objmod::expect_result(std::move(text), &PyUnicode_Type);
}

py::object chain_from_openqasm(py::handle /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const call_signature sig("GateChain.from_openqasm", {"qasm_code"}, 1, 1);
    PyObject* v[1];
    sig.bind(args, nargs, kwnames, v);
    require_str(v[0], "qasm_code");
    py::object reader = import_from("qasm.qasm", 2, "gate_sequence_from_qasm");
    // Whatever the reader returns is handed back without a type check. The class this is called on
    // is not passed along, so it has no influence on the result.
    return call(reader, {v[0]});
}

}  // namespace gatechain
