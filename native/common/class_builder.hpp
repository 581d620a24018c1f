#pragma once

// Building a real Python class whose methods are C++ functions.
//
// The object modules need classes that behave exactly like classes written
// in Python: plain bases (object, a Python base class, collections.abc
// mixins), __slots__, dataclasses.dataclass applied on top, pickling and
// subclassing as usual. pybind11's own class_ makes extension types instead,
// so the class is made at import by calling type(name, bases, namespace)
// and then given C++ functions as attributes:
//
//   class_builder b(m, "Thing", "Docstring.", py::make_tuple(base),
//                   py::dict(py::arg("__slots__") = slot_names("a", "b")));
//   b.init<&thing_init>()                         // C-API __init__ (below)
//    .method("size", [](py::handle self) {...})   // instance method
//    .method("get", fn, py::arg("key"), py::arg("default") = py::none())
//    .static_method("make", fn)
//    .class_method("from_list", [](py::handle cls, py::object items) {...},
//                  py::arg("cls"), py::arg("items"))
//    .property("count", getter)                   // read-only property
//    .fast_property<&count_of>("count")           // the same, as a C-API getter
//    .property("limit", getter, setter)
//    .fast_method<&item_of>("__getitem__", "index")  // one argument, as a C-API method
//    .method("resize", fn, py::arg("num_qubits"),   // carries __annotations__
//            annotations({{"num_qubits", "int"}, {"return", "str"}}))
//    .c_method<&query>("query", doc, notes)       // binds its own arguments
//    .annotated_property("size", getter, annotations({{"return", "int"}}));
//   m.attr("Thing") = b.type();                   // after the last attribute
//   // or, for a decorator that may make a new class (dataclass with slots):
//   m.attr("Thing") = b.decorate(dataclass(py::arg("frozen") = true, ...));
//
// Rules that keep these classes sound:
//   - Methods, static and class methods take `self` / `cls` as a py::handle
//     or py::object first argument. They must not capture the class object:
//     dataclass(slots=True) and subclasses produce other classes; use
//     Py_TYPE(self) or type(self) to build new instances.
//   - Each name is defined once: there is no overload chaining.
//   - With py::arg annotations, name every argument except the `self` of an
//     instance method (pybind11 adds that one): a class method names `cls`
//     too, e.g. py::arg("cls"), py::arg("n").
//   - __init__ must not be a pybind11 function (pybind11 treats functions of
//     that name as constructors of its own instances). init<Body>() installs
//     a C-API entry point instead, wrapped as an instance method; Body gets
//     the instance and the call's arguments in vectorcall form, binds them
//     with call_signature (call_args.hpp) and throws pybind11 exceptions on
//     failure, which the entry point turns back into a set Python error.
//   - The namespace always holds __module__, __qualname__ and __doc__
//     (dataclass needs __doc__: without it, it asks inspect.signature, which
//     fails on a built-in __init__). Applying dataclass with slots=True
//     needs the module in sys.modules, which holds during the module's exec
//     step.
//   - For a data class, put the fields in an "__annotations__" entry and
//     apply dataclasses.dataclass through decorate(). With slots=True give
//     no "__slots__" entry: dataclass adds the slots itself (making a new
//     class) and refuses a class that already has them.
//   - A fast property is a getset descriptor (the kind C types use for
//     their attributes): an attribute read calls the C++ getter directly,
//     without the call layers of builtins.property. Such a descriptor only
//     applies to instances of the class it was made for, so a decorator
//     that returns a new class must be applied with decorate(), which makes
//     the descriptors again for the new class (in the same namespace
//     positions). Applying such a decorator to type() directly leaves
//     descriptors that refuse the new class's instances with TypeError.
//     A getter that reads other attributes of its instance can do so
//     cheaply through attribute_reader.hpp, bound to the finished class.
//   - Argument kinds are checked with arg_kind.hpp so that every object
//     module reports wrong kinds with the same texts.
//   - A fast method is a method descriptor of the class (the kind C types
//     use for their methods): calls reach the C++ function without
//     pybind11's argument matching, which on hot paths such as __getitem__
//     or __len__ costs as much as the work. It takes exactly one argument,
//     by position or by its name (or none, for fast_method_noargs) and,
//     like a fast
//     property, applies only to the class it was made for and its
//     subclasses (see decorate()).
//   - A method, static method or class method given an `annotations`
//     extra is installed as an annotated_function (annotated_function.hpp)
//     carrying that mapping as __annotations__; the mapping is documentation
//     only, the checks it describes are the body's own.

#include <pybind11/pybind11.h>

#include <deque>
#include <memory>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "annotated_function.hpp"
#include "binding_internals.hpp"
#include "call_args.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

// Runs f, which returns a new reference or nullptr with an error set, and
// turns any C++ exception into a set Python error (returning nullptr).
template <typename F>
PyObject* call_guarded(F&& f) noexcept {
    try {
        return f();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        binding::translate_current_exception();
    }
    return nullptr;
}

// The C++ body of a C-API __init__: the instance, then the arguments of the
// call in vectorcall form (positional values, then keyword values named by
// kwnames, which may be null).
using init_body = void (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The C++ body of a C-API method: the instance, then the call's other
// arguments in vectorcall form. Like an __init__ body it binds them itself
// (call_signature), so wrong calls get the interpreter's own wording.
using method_body = py::object (*)(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The same for a module function, which has no instance.
using function_body = py::object (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

namespace detail {

template <init_body Body>
PyObject* init_entry(PyObject* /*unbound*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        if (nargs < 1) {
            PyErr_SetString(PyExc_TypeError, "__init__() needs an instance as its first argument");
            return nullptr;
        }
        Body(args[0], args + 1, nargs - 1, kwnames);
        Py_RETURN_NONE;
    });
}

template <method_body Body>
PyObject* method_entry(PyObject* /*unbound*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        if (nargs < 1) {
            PyErr_SetString(PyExc_TypeError, "method needs an instance as its first argument");
            return nullptr;
        }
        return Body(args[0], args + 1, nargs - 1, kwnames).release().ptr();
    });
}

template <function_body Body>
PyObject* function_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* { return Body(args, nargs, kwnames).release().ptr(); });
}

// Definitions behind C-API methods, kept (with their texts) for the rest of
// the process like those of fast properties.
struct kept_method {
    std::string name;
    std::string doc;
    PyMethodDef def{};
};

inline PyMethodDef* keep_method(const char* name, PyCFunction entry, const char* doc) {
    static std::deque<kept_method> kept;
    kept_method& m = kept.emplace_back();
    m.name = name;
    m.doc = doc != nullptr ? doc : "";
    m.def = PyMethodDef{m.name.c_str(), entry, METH_FASTCALL | METH_KEYWORDS, doc != nullptr ? m.doc.c_str() : nullptr};
    return &m.def;
}

template <py::object (*Get)(py::handle)>
PyObject* getset_entry(PyObject* self, void* /*closure*/) {
    return call_guarded([&]() -> PyObject* { return Get(self).release().ptr(); });
}

// The one parameter of a fast method: its name and the call's binding.
template <py::object (*Fn)(py::handle, py::handle)>
struct fast_method_signature {
    static inline std::unique_ptr<call_signature> signature;
};

template <py::object (*Fn)(py::handle, py::handle)>
PyObject* method_one_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* arg = nargs == 1 && kwnames == nullptr ? args[0] : nullptr;
        if (arg == nullptr) fast_method_signature<Fn>::signature->bind(args, nargs, kwnames, &arg);
        return Fn(self, arg).release().ptr();
    });
}

template <py::object (*Fn)(py::handle)>
struct fast_method_noargs_signature {
    static inline std::unique_ptr<call_signature> signature;
};

template <py::object (*Fn)(py::handle)>
PyObject* method_noargs_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        if (nargs != 0 || kwnames != nullptr) fast_method_noargs_signature<Fn>::signature->bind(args, nargs, kwnames, nullptr);
        return Fn(self).release().ptr();
    });
}

// Qualified names that signatures point at, kept for the process.
inline const char* keep_qualname(py::handle cls, const char* name) {
    static std::deque<std::string> qualnames;  // a deque never moves its elements
    qualnames.push_back(py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name);
    return qualnames.back().c_str();
}

// Definitions behind fast properties. Descriptors point into them for the
// rest of the process, so they are kept (with their texts) until it ends.
struct kept_getset {
    std::string name;
    std::string doc;
    PyGetSetDef def{};
};

inline PyGetSetDef* keep_getset(const char* name, getter get, const char* doc) {
    static std::deque<kept_getset> kept;  // a deque never moves its elements
    kept_getset& entry = kept.emplace_back();
    entry.name = name;
    entry.doc = doc != nullptr ? doc : "";
    entry.def = PyGetSetDef{entry.name.c_str(), get, nullptr, doc != nullptr ? entry.doc.c_str() : nullptr, nullptr};
    return &entry.def;
}

template <init_body Body>
PyMethodDef* init_def(const char* doc) {
    static PyMethodDef def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&init_entry<Body>)),
                              METH_FASTCALL | METH_KEYWORDS, doc};
    return &def;
}

// The `annotations` among a method's extras, or nullptr.
inline const annotations* find_annotations() { return nullptr; }

template <typename First, typename... Rest>
const annotations* find_annotations(const First& first, const Rest&... rest) {
    if constexpr (std::is_same_v<First, annotations>) {
        return &first;
    } else {
        return find_annotations(rest...);
    }
}

}  // namespace detail

// A tuple of slot names for the "__slots__" namespace entry.
template <typename... Names>
py::tuple slot_names(Names... names) {
    return py::make_tuple(py::str(names)...);
}

class class_builder {
public:
    // Creates the class at once. `extra` holds namespace entries that must be
    // present when the class is made (__slots__, __annotations__, ...).
    class_builder(py::handle module, const char* name, const char* doc, py::tuple bases = py::tuple(),
                  py::dict extra = py::dict()) {
        py::dict ns;
        ns["__module__"] = module.attr("__name__");
        ns["__qualname__"] = py::str(name);
        ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
        for (auto item : extra) ns[item.first] = item.second;
        // type() picks the most derived metaclass of the bases (ABCMeta for
        // collections.abc mixins) by itself.
        type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(py::str(name), bases,
                                                                                              ns);
    }

    template <typename F, typename... Extra>
    class_builder& method(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(type_), extra...);
        const annotations* notes = detail::find_annotations(extra...);
        if (notes == nullptr) return attr(name, fn);
        // pybind11 wraps a method in an instancemethod; the annotated
        // function does the binding itself, so it holds the plain function.
        py::handle plain = PyInstanceMethod_Check(fn.ptr()) ? PyInstanceMethod_GET_FUNCTION(fn.ptr()) : fn.ptr();
        return attr(name, annotated_function(plain, type_, name, *notes));
    }

    template <typename F, typename... Extra>
    class_builder& static_method(const char* name, F&& f, const Extra&... extra) {
        py::object fn = plain_function(name, std::forward<F>(f), extra...);
        return attr(name, steal(PyStaticMethod_New(fn.ptr())));
    }

    template <typename F, typename... Extra>
    class_builder& class_method(const char* name, F&& f, const Extra&... extra) {
        py::object fn = plain_function(name, std::forward<F>(f), extra...);
        return attr(name, steal(PyClassMethod_New(fn.ptr())));
    }

    // Read-only property; the getter takes the instance.
    template <typename G>
    class_builder& property(const char* name, G&& getter, const char* doc = nullptr) {
        py::cpp_function fget(std::forward<G>(getter), py::name(name));
        return attr(name, make_property(fget, py::none(), doc));
    }

    // Property with a setter taking (instance, value).
    template <typename G, typename S>
    class_builder& property(const char* name, G&& getter, S&& setter, const char* doc = nullptr) {
        py::cpp_function fget(std::forward<G>(getter), py::name(name));
        py::cpp_function fset(std::forward<S>(setter), py::name(name));
        return attr(name, make_property(fget, fset, doc));
    }

    // Read-only property for attributes read on hot paths: a getset
    // descriptor whose getter Get is called straight from the attribute
    // lookup (see the notes at the top about decorators).
    template <py::object (*Get)(py::handle)>
    class_builder& fast_property(const char* name, const char* doc = nullptr) {
        fast_.push_back(detail::keep_getset(name, &detail::getset_entry<Get>, doc));
        return attr(name, getset_for(type_, fast_.back()));
    }

    // Instance method of one argument, named `param`, through the C API
    // (see the notes at the top).
    template <py::object (*Fn)(py::handle, py::handle)>
    class_builder& fast_method(const char* name, const char* param, const char* doc = nullptr) {
        detail::fast_method_signature<Fn>::signature = std::make_unique<call_signature>(
            detail::keep_qualname(type_, name), std::initializer_list<const char*>{param}, 1, 1);
        methods_.push_back(detail::keep_method(
            name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::method_one_entry<Fn>)), doc));
        return attr(name, method_for(type_, methods_.back()));
    }

    // The same for a method without arguments.
    template <py::object (*Fn)(py::handle)>
    class_builder& fast_method_noargs(const char* name, const char* doc = nullptr) {
        detail::fast_method_noargs_signature<Fn>::signature =
            std::make_unique<call_signature>(detail::keep_qualname(type_, name), std::initializer_list<const char*>{}, 0, 0);
        methods_.push_back(detail::keep_method(
            name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::method_noargs_entry<Fn>)), doc));
        return attr(name, method_for(type_, methods_.back()));
    }

    // __init__ through the C API (see the notes at the top).
    template <init_body Body>
    class_builder& init(const char* doc = nullptr) {
        py::object fn = steal(PyCFunction_New(detail::init_def<Body>(doc), nullptr));
        return attr("__init__", steal(PyInstanceMethod_New(fn.ptr())));
    }

    // The same, carrying an annotation mapping.
    template <init_body Body>
    class_builder& init(const char* doc, const annotations& notes) {
        py::object fn = steal(PyCFunction_New(detail::init_def<Body>(doc), nullptr));
        return attr("__init__", annotated_function(fn, type_, "__init__", notes));
    }

    // An instance method through the C API: Body binds the call's arguments
    // itself (call_signature), so argument errors read as they do for a
    // method written in Python. With annotations it is an annotated function.
    template <method_body Body>
    class_builder& c_method(const char* name, const char* doc = nullptr, const annotations* notes = nullptr) {
        PyMethodDef* def = detail::keep_method(
            name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::method_entry<Body>)), doc);
        py::object fn = steal(PyCFunction_New(def, nullptr));
        if (notes == nullptr) return attr(name, steal(PyInstanceMethod_New(fn.ptr())));
        return attr(name, annotated_function(fn, type_, name, *notes));
    }

    template <method_body Body>
    class_builder& c_method(const char* name, const char* doc, const annotations& notes) {
        return c_method<Body>(name, doc, &notes);
    }

    // A static method through the C API: Body binds the call's arguments
    // itself, as a module function's body does.
    template <function_body Body>
    class_builder& c_static_method(const char* name, const char* doc = nullptr) {
        PyMethodDef* def = detail::keep_method(
            name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::function_entry<Body>)), doc);
        py::object fn = steal(PyCFunction_New(def, nullptr));
        return attr(name, steal(PyStaticMethod_New(fn.ptr())));
    }

    // A class method through the C API: Body gets the class as `self`.
    template <method_body Body>
    class_builder& c_class_method(const char* name, const char* doc, const annotations& notes) {
        return attr(name, steal(PyClassMethod_New(c_function<Body>(name, doc, notes).ptr())));
    }

    // A read-only property whose getter is a C-API method body (called with
    // the instance alone), read as Cls.prop.fget.__annotations__.
    template <method_body Body>
    class_builder& c_property(const char* name, const char* doc, const annotations& notes) {
        return attr(name, make_property(c_function<Body>(name, doc, notes), py::none(), doc));
    }

    // Properties whose getter (and setter) carry annotation mappings, read
    // as Cls.prop.fget.__annotations__.
    template <typename G>
    class_builder& annotated_property(const char* name, G&& getter, const annotations& getter_notes,
                            const char* doc = nullptr) {
        py::cpp_function fget(std::forward<G>(getter), py::name(name));
        return attr(name, make_property(annotated_function(fget, type_, name, getter_notes), py::none(), doc));
    }

    template <typename G, typename S>
    class_builder& annotated_property(const char* name, G&& getter, const annotations& getter_notes, S&& setter,
                            const annotations& setter_notes, const char* doc = nullptr) {
        py::cpp_function fget(std::forward<G>(getter), py::name(name));
        py::cpp_function fset(std::forward<S>(setter), py::name(name));
        return attr(name, make_property(annotated_function(fget, type_, name, getter_notes),
                                        annotated_function(fset, type_, name, setter_notes), doc));
    }

    class_builder& attr(const char* name, py::handle value) {
        py::setattr(type_, name, value);
        return *this;
    }

    // The finished class. Call it after the last attribute is set: it brings
    // the abstract-method set of an ABC-derived class up to date (ABCMeta
    // computes it only from the namespace the class was made with).
    py::object type() {
        py::module_::import("abc").attr("update_abstractmethods")(type_);
        return type_;
    }

    // Applies a class decorator to the finished class and returns its
    // result, which becomes the builder's class. When the decorator made a
    // new class, the fast properties are made again for it.
    py::object decorate(py::handle decorator) {
        py::object result = decorator(type());
        if (!PyType_Check(result.ptr())) throw py::type_error("a class decorator must return a class");
        if (!result.is(type_)) {
            type_ = result;
            for (PyGetSetDef* def : fast_) py::setattr(type_, def->name, getset_for(type_, def));
            for (PyMethodDef* def : methods_) py::setattr(type_, def->ml_name, method_for(type_, def));
        }
        return type();
    }

private:
    template <method_body Body>
    py::object c_function(const char* name, const char* doc, const annotations& notes) {
        PyMethodDef* def = detail::keep_method(
            name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::method_entry<Body>)), doc);
        return annotated_function(steal(PyCFunction_New(def, nullptr)), type_, name, notes);
    }

    // The function inside a static or class method: annotated when the
    // extras carry annotations.
    template <typename F, typename... Extra>
    py::object plain_function(const char* name, F&& f, const Extra&... extra) {
        py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(type_), extra...);
        const annotations* notes = detail::find_annotations(extra...);
        if (notes == nullptr) return std::move(fn);
        return annotated_function(fn, type_, name, *notes);
    }

    static py::object method_for(py::handle cls, PyMethodDef* def) {
        return steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
    }

    static py::object getset_for(py::handle cls, PyGetSetDef* def) {
        return steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
    }

    static py::object steal(PyObject* p) {
        if (p == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(p);
    }

    static py::object make_property(py::handle fget, py::handle fset, const char* doc) {
        py::object doc_obj = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
        return py::module_::import("builtins").attr("property")(fget, fset, py::none(), doc_obj);
    }

    py::object type_;
    std::vector<PyGetSetDef*> fast_;
    std::vector<PyMethodDef*> methods_;
};

// A module function through the C API: Body binds the call's arguments
// itself (call_signature with counts_self off), and the function carries an
// annotation mapping.
template <function_body Body>
py::object c_function(py::handle module, const char* name, const char* doc, const annotations& notes) {
    PyMethodDef* def = detail::keep_method(
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::function_entry<Body>)), doc);
    PyObject* fn = PyCFunction_New(def, nullptr);
    if (fn == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(fn);
    return annotated_function(owned, module.attr("__name__"), py::str(name), name, notes);
}

}  // namespace zelvane::objmod
