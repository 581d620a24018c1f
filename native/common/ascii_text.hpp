#pragma once

// Python str objects read as C++ text without a copy. Gate identifier tables
// are ASCII, so a str that is not names none of their entries, and an ASCII
// str's characters are its UTF-8 bytes too.

#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>

namespace zelvane {

// The characters of a str (or str subclass) made only of ASCII characters,
// valid while the str lives; nothing for any other str or object.
inline std::optional<std::string_view> ascii_view(PyObject* text) {
    if (!PyUnicode_Check(text)) return std::nullopt;
    if (PyUnicode_READY(text) < 0) throw pybind11::error_already_set();
    if (!PyUnicode_IS_ASCII(text)) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
}

}  // namespace zelvane
