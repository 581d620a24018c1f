#pragma once

// Binding the arguments of a vectorcall-style C-API entry point (such as the
// __init__ made by class_builder::init) to named parameters, with the
// TypeError texts the interpreter gives for Python functions.
//
//   static const call_signature sig("QuantumGate.__init__",
//                                   {"id", "target", ..., "_extra"},
//                                   /*positional=*/9, /*required=*/1);
//   PyObject* values[10];
//   sig.bind(args, nargs, kwnames, values);   // throws on a bad call
//
// The first `positional` names may be given by position or keyword, the rest
// by keyword only; the first `required` names must be given. Missing values
// come back as nullptr (the caller substitutes its default). References are
// borrowed from the call. When `counts_self` is set, the counts in messages
// include the instance, as they do for methods written in Python.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "interned.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

class call_signature {
public:
    call_signature(const char* qualname, std::initializer_list<const char*> names, Py_ssize_t positional,
                   Py_ssize_t required, bool counts_self = true)
        : qualname_(qualname), positional_(positional), required_(required), counts_self_(counts_self) {
        for (const char* name : names) names_.push_back(interned(name));
    }

    Py_ssize_t size() const { return static_cast<Py_ssize_t>(names_.size()); }

    // Fills out[0 .. size()) from the call; throws error_already_set with
    // TypeError for a call that does not fit.
    void bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const {
        // The interpreter's order: keywords first, then the positional count,
        // then what is missing.
        const Py_ssize_t n = size();
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs && i < positional_ ? args[i] : nullptr;
        if (kwnames != nullptr) {
            const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
            for (Py_ssize_t k = 0; k < nkw; ++k) {
                PyObject* key = PyTuple_GET_ITEM(kwnames, k);
                const Py_ssize_t slot = find(key);
                // A method's instance is its first parameter, already given.
                if (slot < 0 && counts_self_ && is_self(key)) fail("got multiple values for argument '%U'", key);
                if (slot < 0) fail("got an unexpected keyword argument '%U'", key);
                if (out[slot] != nullptr) fail("got multiple values for argument '%U'", key);
                out[slot] = args[nargs + k];
            }
        }
        if (nargs > positional_) too_many_positional(nargs, out);
        missing_required(out);
    }

private:
    Py_ssize_t find(PyObject* key) const {
        const Py_ssize_t n = size();
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (names_[i] == key) return i;
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (PyUnicode_Compare(names_[i], key) == 0) return i;
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        return -1;
    }

    static bool is_self(PyObject* key) {
        static PyObject* self_name = interned("self");
        return key == self_name || (PyUnicode_Check(key) && PyUnicode_Compare(key, self_name) == 0);
    }

    [[noreturn]] void fail(const char* format, PyObject* item) const {
        std::string text = std::string(qualname_) + "() " + format;
        PyErr_Format(PyExc_TypeError, text.c_str(), item);
        throw py::error_already_set();
    }

    [[noreturn]] void too_many_positional(Py_ssize_t nargs, PyObject* const* out) const {
        const Py_ssize_t extra = counts_self_ ? 1 : 0;
        const Py_ssize_t lo = required_ + extra, hi = positional_ + extra, given = nargs + extra;
        Py_ssize_t keyword_only = 0;
        for (Py_ssize_t i = positional_; i < size(); ++i) keyword_only += out[i] != nullptr ? 1 : 0;
        std::string takes = lo == hi ? std::to_string(hi) + " positional argument" + (hi == 1 ? "" : "s")
                                     : "from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                           " positional arguments";
        std::string note;
        if (keyword_only > 0) {
            note = std::string(" positional argument") + (given == 1 ? "" : "s") + " (and " +
                   std::to_string(keyword_only) + " keyword-only argument" + (keyword_only == 1 ? "" : "s") + ")";
        }
        PyErr_Format(PyExc_TypeError, "%s() takes %s but %zd%s %s given", qualname_, takes.c_str(), given,
                     note.c_str(), given == 1 && keyword_only == 0 ? "was" : "were");
        throw py::error_already_set();
    }

    void missing_required(PyObject* const* out) const {
        std::vector<Py_ssize_t> missing;
        for (Py_ssize_t i = 0; i < required_; ++i) {
            if (out[i] == nullptr) missing.push_back(i);
        }
        if (missing.empty()) return;
        // "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists them.
        std::string list;
        for (std::size_t j = 0; j < missing.size(); ++j) {
            if (j > 0) list += j + 1 < missing.size() ? ", " : missing.size() == 2 ? " and " : ", and ";
            list += "'" + std::string(PyUnicode_AsUTF8(names_[missing[j]])) + "'";
        }
        PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional argument%s: %s", qualname_,
                     static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "" : "s", list.c_str());
        throw py::error_already_set();
    }

    const char* qualname_;
    std::vector<PyObject*> names_;
    Py_ssize_t positional_;
    Py_ssize_t required_;
    bool counts_self_;
};

}  // namespace zelvane::objmod
