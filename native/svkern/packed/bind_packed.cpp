#include "packed/bind_packed.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "binding_internals.hpp"
#include "class_builder.hpp"
#include "packed/bind_operations.hpp"
#include "packed/store.hpp"

namespace py = pybind11;
using zelvane::packed::GateChainPackedNative;

namespace svkern {

namespace {

// ---- direct entry points for the per-gate methods ----
//
// append_fields, append_gate and components run once per gate of a circuit,
// and the binding layer's generic argument matching costs about as much as
// the work itself. Each gets a C-API method that takes the plain call (by
// position, of exactly the bound class, with arguments of the kinds the
// binding would accept without conversion) straight to the store, and hands
// every other call to the binding layer's own function, so argument
// matching, conversions and their errors stay exactly as bound.

PyTypeObject* store_type = nullptr;

using StoreHolder = std::shared_ptr<GateChainPackedNative>;

// The store held by an instance of exactly the bound class; null for a
// subclass instance or one whose holder was never built (the binding layer
// reports that case).
GateChainPackedNative* exact_store(PyObject* self) {
    if (Py_TYPE(self) != store_type) {
        return nullptr;
    }
    StoreHolder* holder = zelvane::binding::constructed_holder<StoreHolder>(self);
    return holder != nullptr ? holder->get() : nullptr;
}

// ---- garbage collection ----
//
// A store keeps Python objects (stored matrices, and the objects through
// which it shares child snapshots and repeat bases), and one of them can lead
// back to the store: such cycles are freed only if the collector sees these
// references. They are shown only while the instance is the store's one
// holder, as it is for every store that others share; a store also held
// elsewhere for a while (by an operation under way, such as a running
// executor) stays alive through that holder anyway, and counting its
// references here too would be wrong.

GateChainPackedNative* solely_held_store(PyObject* self) {
    StoreHolder* holder = zelvane::binding::constructed_holder<StoreHolder>(self);
    return holder != nullptr && holder->use_count() == 1 ? holder->get() : nullptr;
}

int traverse_store(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (const GateChainPackedNative* store = solely_held_store(self)) {
        return store->traverse_references(visit, arg);
    }
    return 0;
}

int clear_store(PyObject* self) {
    if (GateChainPackedNative* store = solely_held_store(self)) {
        store->release_references();
    }
    return 0;
}

void collectable(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = &traverse_store;
    type->tp_clear = &clear_store;
}

// The text of a str argument that the binding layer would take as is.
bool plain_text(PyObject* value, std::string_view& out) {
    if (!PyUnicode_CheckExact(value)) {
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) {
        PyErr_Clear();  // not UTF-8 encodable: the binding layer refuses it
        return false;
    }
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

PyObject* none_result() { Py_RETURN_NONE; }

// Fast form of each method: returns false, having done nothing, when the
// call must go to the binding layer; otherwise runs it and sets `result`.
struct AppendFields {
    static constexpr const char* name = "append_fields";
    static bool run(GateChainPackedNative& store, PyObject* const* args, Py_ssize_t nargs, PyObject*& result) {
        std::string_view id;
        if (nargs != 9 || !plain_text(args[0], id)) {
            return false;
        }
        store.append_fields(id, args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]);
        result = none_result();
        return true;
    }
};

struct AppendGate {
    static constexpr const char* name = "append_gate";
    static bool run(GateChainPackedNative& store, PyObject* const* args, Py_ssize_t nargs, PyObject*& result) {
        if (nargs != 1) {
            return false;
        }
        store.append_gate_object(args[0]);
        result = none_result();
        return true;
    }
};

struct Components {
    static constexpr const char* name = "components";
    static bool run(GateChainPackedNative& store, PyObject* const* args, Py_ssize_t nargs, PyObject*& result) {
        if (nargs != 1 || !PyLong_CheckExact(args[0])) {
            return false;
        }
        const unsigned long long index = PyLong_AsUnsignedLongLong(args[0]);
        if (index == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();  // negative or too large: no signature matches
            return false;
        }
        result = store.components(static_cast<std::size_t>(index)).release().ptr();
        return true;
    }
};

template <class Method>
struct DirectEntry {
    static inline PyObject* bound = nullptr;  // the binding layer's function
    static inline std::string doc;
    static inline PyMethodDef def{};

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (kwnames == nullptr) {
            if (GateChainPackedNative* store = exact_store(self)) {
                PyObject* result = nullptr;
                bool handled = false;
                PyObject* outcome = zelvane::objmod::call_guarded([&]() -> PyObject* {
                    handled = Method::run(*store, args, nargs, result);
                    return handled ? result : Py_None;
                });
                if (handled || outcome == nullptr) {
                    return outcome;
                }
            }
        }
        const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
        std::vector<PyObject*> with_self(static_cast<std::size_t>(total) + 1);
        with_self[0] = self;
        std::copy(args, args + total, with_self.begin() + 1);
        return PyObject_Vectorcall(bound, with_self.data(), static_cast<std::size_t>(nargs) + 1, kwnames);
    }

    // Replaces the bound method of the class by the direct entry, in place,
    // so the class keeps its member order and help text.
    static void install(PackedStoreClass& cls) {
        py::object function = cls.attr(Method::name);
        bound = function.inc_ref().ptr();  // kept for the life of the process
        doc = py::str(function.attr("__doc__"));
        def = PyMethodDef{Method::name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call)),
                          METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
        PyObject* descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def);
        if (descriptor == nullptr) {
            throw py::error_already_set();
        }
        cls.attr(Method::name) = py::reinterpret_steal<py::object>(descriptor);
    }
};

}  // namespace

void bind_gate_sequence_packed(py::module_& m) {
    using Store = GateChainPackedNative;
    // No argument names: every method takes its arguments by position only.
    PackedStoreClass cls(m, "GateChainPackedNative", py::custom_type_setup(&collectable));
    cls.def(py::init<>())
        .def("copy", &Store::copy)
        .def("clear", &Store::clear)
        .def("append_fields",
             [](Store& self, const std::string& id, py::object target, py::object control,
                py::object control_state, py::object parameter, py::object name, py::object stored_matrix,
                py::object block_gate_sequence, py::object classical_target) {
                 self.append_fields(id, target, control, control_state, parameter, name, stored_matrix,
                                    block_gate_sequence, classical_target);
             })
        .def("insert_fields",
             [](Store& self, std::size_t index, const std::string& id, py::object target, py::object control,
                py::object control_state, py::object parameter, py::object name, py::object stored_matrix,
                py::object block_gate_sequence, py::object classical_target) {
                 self.insert_fields(index, id, target, control, control_state, parameter, name, stored_matrix,
                                    block_gate_sequence, classical_target);
             })
        .def("append_gate", [](Store& self, py::object gate) { self.append_gate_object(gate); })
        .def("set_gate", [](Store& self, std::size_t index, py::object gate) { self.set_gate(index, gate); })
        .def("erase", &Store::erase)
        .def("components", &Store::components);
    bind_qubit_reversal(cls);
    cls.def("repeat", &Store::repeated);
    bind_derived_stores_and_queries(cls);
    cls.def("memory_usage", &Store::memory_usage)
        .def_property_readonly("version", &Store::version)
        .def_property_readonly("resource_count", &Store::resource_count)
        .def_property_readonly("block_resource_count", &Store::block_resource_count)
        .def_property_readonly("is_repeat_view", &Store::is_repeat_view)
        .def_property_readonly("storage_bytes", &Store::storage_bytes)
        .def("__len__", &Store::size);
    store_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    DirectEntry<AppendFields>::install(cls);
    DirectEntry<AppendGate>::install(cls);
    DirectEntry<Components>::install(cls);
    bind_packed_executor(m);
}

}  // namespace svkern
