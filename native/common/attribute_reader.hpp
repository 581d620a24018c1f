#pragma once

// Attribute reads for hot paths inside an object module's own getters.
//
// A getter that reads other attributes of the same instance (a property
// computed from a __slots__ field, or from another fast property) would go
// through the generic attribute lookup each time. An attribute_reader
// remembers the descriptor the class defines under a name and, when a read
// resolves to that very descriptor for an instance it applies to, reads the
// slot (or calls the C++ getter) directly. Anything else (a subclass that
// overrides the name, a class changed after start-up, a slot never set)
// takes the ordinary lookup, so the result and its errors are always those
// of getattr(obj, name).
//
// How a read is known to resolve to the remembered descriptor: the
// instance's class must use the standard attribute lookup (a subclass with
// its own __getattribute__ or __getattr__ is read through getattr); then, for
// an instance of exactly the defining class, the class's version tag still
// being the one seen when the reader was made (the interpreter gives a class
// a new tag whenever it or one of its bases changes); for any other
// instance, the interpreter's own type lookup.
//
//   static attribute_reader extra, control;
//   extra = attribute_reader::slot(cls, "_extra");
//   control = attribute_reader::fast_property(cls, "control", &gate_control);
//   py::object value = extra.read(self);

#include <pybind11/pybind11.h>

#include <structmember.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "interned.hpp"
#include "type_internals.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

class attribute_reader {
public:
    using getter = py::object (*)(py::handle);

    attribute_reader() = default;

    // A field declared in __slots__ (a member descriptor holding an object).
    static attribute_reader slot(py::handle cls, const char* name) {
        attribute_reader r(cls, name);
        if (Py_TYPE(r.descr_) != &PyMemberDescr_Type) throw py::type_error("attribute_reader: not a slot field");
        PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(r.descr_)->d_member;
        if (member->type != T_OBJECT_EX) throw py::type_error("attribute_reader: not an object slot");
        r.offset_ = member->offset;
        return r;
    }

    // A property of the class whose getter is `get` (a fast property of
    // class_builder, bound to this class).
    static attribute_reader fast_property(py::handle cls, const char* name, getter get) {
        attribute_reader r(cls, name);
        if (Py_TYPE(r.descr_) != &PyGetSetDescr_Type) throw py::type_error("attribute_reader: not a fast property");
        r.get_ = get;
        return r;
    }

    // getattr(obj, name).
    py::object read(py::handle obj) const {
        PyObject* o = obj.ptr();
        if (resolves_here(o)) {
            if (get_ != nullptr) return get_(obj);
            PyObject* value = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset_);
            if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        }
        PyObject* value = PyObject_GetAttr(o, name_);
        if (value == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(value);
    }

private:
    bool resolves_here(PyObject* o) const {
        PyTypeObject* type = Py_TYPE(o);
        if (!uses_generic_getattr(type)) return false;
        if (type == owner_ && tag_ != 0 && version_tag(type) == tag_) return true;
        // The look-up may run Python code (a class-dict key's __eq__), which
        // may give the object another class.
        return descr_ != nullptr && lookup_in_mro(type, name_) == descr_ && Py_TYPE(o) == type &&
               PyObject_TypeCheck(o, owner_);
    }

    attribute_reader(py::handle cls, const char* name) {
        if (!PyType_Check(cls.ptr())) throw py::type_error("attribute_reader: not a class");
        // The descriptor is kept for the life of the process, like the name.
        name_ = interned(name);
        descr_ = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name_);
        if (descr_ == nullptr) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "class has no attribute '%U'", name_);
            throw py::error_already_set();
        }
        Py_INCREF(descr_);
        owner_ = PyDescr_TYPE(descr_);
        // The lookup gives the class a version tag if it has none yet.
        if (lookup_in_mro(owner_, name_) == descr_) tag_ = version_tag(owner_);
    }

    PyObject* name_ = nullptr;
    PyObject* descr_ = nullptr;
    PyTypeObject* owner_ = nullptr;  // the class the descriptor applies to
    unsigned int tag_ = 0;  // version tag of owner_ when the reader was made; 0: none
    Py_ssize_t offset_ = 0;
    getter get_ = nullptr;
};

// Reads of a fixed list of attribute names from objects of any class, for
// readers that take foreign objects by attribute protocol (a gate read by
// name from whatever class the caller uses). For the class last seen it
// remembers where each name resolves: a slot field is read in place and a
// C-level property's getter is called directly, skipping the type look-up.
// The shortcut applies only while the class keeps the version tag it had
// then and uses the standard attribute lookup, and only to data
// descriptors, which no instance dictionary can shadow; everything else
// (other classes, Python properties, __getattr__, a slot never set) takes
// getattr itself, so results and errors are always those of getattr.
template <std::size_t N>
class attribute_set_reader {
public:
    explicit attribute_set_reader(const char* const (&names)[N]) {
        for (std::size_t i = 0; i < N; ++i) names_[i] = interned(names[i]);
    }

    // getattr(obj, names[i]).
    py::object read(py::handle obj, std::size_t i) {
        PyObject* o = obj.ptr();
        // A class that could not be learnt stays on getattr until another
        // class comes along.
        if (Py_TYPE(o) != type_ || (tag_ != 0 && version_tag(type_) != tag_)) learn(Py_TYPE(o));
        // Learning runs Python code, which may have learnt another class
        // meanwhile (or given the object another class): the table is used
        // only for the class the object has now, as it is now.
        if (Py_TYPE(o) == type_ && tag_ != 0 && version_tag(type_) == tag_) {
            const way w = ways_[i];
            if (w.offset != 0) {
                PyObject* value = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + w.offset);
                if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
            } else if (w.get != nullptr) {
                PyObject* value = w.get(o, w.closure);
                if (value == nullptr) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(value);
            }
        }
        PyObject* value = PyObject_GetAttr(o, names_[i]);
        if (value == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(value);
    }

private:
    struct way {
        Py_ssize_t offset = 0;  // a slot field's offset; 0: not a slot
        getter get = nullptr;   // a C-level property's getter
        void* closure = nullptr;
    };

    // The look-ups compare names with the keys of class dictionaries, and a
    // key's __eq__ is Python code: it may change this very class, or read an
    // object of another class through this reader, which learns that class in
    // the middle of this one. So the table is built aside and installed only
    // when neither happened; otherwise the class is read by getattr this time
    // and learnt again at its next read.
    void learn(PyTypeObject* type) {
        const std::uint64_t generation = ++generation_;
        type_ = nullptr;
        tag_ = 0;
        if (!uses_generic_getattr(type)) {
            type_ = type;
            return;
        }
        std::array<way, N> ways{};
        unsigned int first_tag = 0;
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* descr = lookup_in_mro(type, names_[i]);
            // The first look-up gives the class a version tag if it can have
            // one; any change to the class after it takes that tag away.
            if (i == 0) first_tag = version_tag(type);
            if (descr == nullptr || !PyType_IsSubtype(type, PyDescr_TYPE(descr))) continue;
            if (Py_TYPE(descr) == &PyMemberDescr_Type) {
                PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
                if (member->type == T_OBJECT_EX && !(member->flags & PY_AUDIT_READ) && member->offset > 0) {
                    ways[i].offset = member->offset;
                }
            } else if (Py_TYPE(descr) == &PyGetSetDescr_Type) {
                PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descr)->d_getset;
                ways[i].get = def->get;
                ways[i].closure = def->closure;
            }
        }
        if (generation != generation_ || version_tag(type) != first_tag) return;
        // A class that can have no tag is read by getattr until another
        // class comes along.
        type_ = type;
        if (first_tag == 0) return;
        ways_ = ways;
        tag_ = first_tag;
    }

    PyObject* names_[N] = {};
    std::array<way, N> ways_{};
    PyTypeObject* type_ = nullptr;  // not owned: only compared, with its tag
    unsigned int tag_ = 0;  // version tag of type_ when learnt; 0: read everything by getattr
    std::uint64_t generation_ = 0;  // counts learn() calls, to see one run inside another
};

}  // namespace zelvane::objmod
