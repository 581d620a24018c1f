// CDiff: central finite-difference matrices on a uniform 1-D grid, as CSC.
//
// The matrix is defined as a dense band sum with corner entries assigned on
// top, scaled as a whole and converted to CSC. Large grids build the same
// CSC arrays directly, column by column, and scale the stored values with
// the very NumPy operations the dense array would see, so values, dtype and
// errors agree bit for bit; grids too small for the corners to stay clear of
// each other, and spacings whose scaling turns zeros into non-zeros (0, NaN),
// take the dense construction itself.

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "class_builder.hpp"
#include "derivops.hpp"

namespace derivops {

namespace {

constexpr const char* cdiff_doc =
    "Central finite-difference operator for spatial derivatives.\n"
    "\n"
    "Constructs sparse matrices representing central difference approximations\n"
    "of derivatives on a 1D grid.";

struct band_entry {
    int offset;  // k: entries (i, i + k)
    int coeff;
};

struct corner_entry {
    int row, col, value;  // negative indices count from the end
};

struct stencil_t {
    std::vector<band_entry> bands;  // in increasing offset
    std::vector<corner_entry> periodic, neumann;
};

const stencil_t& stencil(int order) {
    static const stencil_t table[5] = {
        {{{0, 1}}, {}, {}},
        {{{-1, -1}, {1, 1}}, {{0, -1, -1}, {-1, 0, 1}}, {{0, 1, 0}, {-1, -2, 0}}},
        {{{-1, 1}, {0, -2}, {1, 1}}, {{0, -1, 1}, {-1, 0, 1}}, {{0, 1, 2}, {-1, -2, 2}}},
        {{{-2, -1}, {-1, 2}, {1, -2}, {2, 1}},
         {{0, -2, -1}, {1, -1, -1}, {0, -1, 2}, {-1, 1, 1}, {-2, 0, 1}, {-1, 0, -2}},
         {{0, 1, 0}, {0, 2, 0}, {1, 1, -1}, {-1, -2, 0}, {-1, -3, 0}, {-2, -2, 1}}},
        {{{-2, 1}, {-1, -4}, {0, 6}, {1, -4}, {2, 1}},
         {{0, -2, 1}, {1, -1, 1}, {0, -1, -4}, {-1, 1, 1}, {-2, 0, 1}, {-1, 0, -4}},
         {{0, 1, -8}, {-1, -2, -8}, {1, 1, 7}, {0, 2, 2}, {-1, -3, 2}, {-2, -2, 7}}},
    };
    return table[order];
}

// The divisors the dense array is divided by, one after another.
std::vector<py::object> divisors(int order, py::handle dx) {
    switch (order) {
    case 1:
        return {own(PyLong_FromLong(2)), borrow(dx.ptr())};
    case 2:
        return {power(dx, 2)};
    case 3: {
        py::object two = own(PyLong_FromLong(2));
        py::object cube = power(dx, 3);
        return {own(PyNumber_Multiply(two.ptr(), cube.ptr()))};
    }
    case 4:
        return {power(dx, 4)};
    default:
        return {};
    }
}

py::object divide_all(py::object values, const std::vector<py::object>& by) {
    for (const py::object& d : by) values = own(PyNumber_TrueDivide(values.ptr(), d.ptr()));
    return values;
}

py::object csc_of_dense(py::handle sp, py::handle dense) {
    py::object csc = get_attr(sp, names.csc_matrix);
    return own(PyObject_CallOneArg(csc.ptr(), dense.ptr()));
}

// The dense band sum of `order` on N points (the identity for order 0).
py::object dense_bands(py::handle np, py::handle N, int order) {
    py::object eye = get_attr(np, py::str("eye").ptr());
    if (order == 0) return own(PyObject_CallOneArg(eye.ptr(), N.ptr()));
    py::object a;
    for (const band_entry& b : stencil(order).bands) {
        py::object band = eye(N, py::arg("k") = b.offset);
        py::object coeff = own(PyLong_FromLong(b.coeff));
        py::object term = own(PyNumber_Multiply(coeff.ptr(), band.ptr()));
        a = a ? own(PyNumber_Add(a.ptr(), term.ptr())) : term;
    }
    return a;
}

void assign_corners(py::handle a, int order, ends kind) {
    if (kind == ends::dirichlet) return;
    const auto& corners = kind == ends::periodic ? stencil(order).periodic : stencil(order).neumann;
    for (const corner_entry& c : corners) {
        py::object index = py::make_tuple(c.row, c.col);
        py::object value = own(PyLong_FromLong(c.value));
        if (PyObject_SetItem(a.ptr(), index.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
}

// The matrix exactly as defined: dense bands, corners, scaling, CSC.
py::object dense_central(py::handle N, py::handle dx, int order, py::handle boundary) {
    py::object a = dense_bands(global(names.np), N, order);
    if (order > 0) {
        assign_corners(a, order, central_ends(order, boundary));
        a = divide_all(a, divisors(order, dx));
    }
    return csc_of_dense(global(names.sp), a);
}

// The same, when the column-by-column construction gives way after the ends
// and divisors are known: the boundary's and the spacing's code is not run a
// second time, and the bands come from NumPy itself, as the module named it
// when the bands would have been built.
py::object dense_resolved(py::handle np, py::handle N, int order, ends kind, const std::vector<py::object>& by) {
    py::object a = dense_bands(np, N, order);
    if (order > 0) {
        assign_corners(a, order, kind);
        a = divide_all(a, by);
    }
    return csc_of_dense(global(names.sp), a);
}

struct numpy_refs {
    py::object numpy, sparse, zeros, count_nonzero, errstate, number, float64, dtype;
};

// Kept for the life of the process (never released at exit).
const numpy_refs& numpy_modules() {
    static const numpy_refs& refs = *[] {
        auto* p = new numpy_refs;
        numpy_refs& r = *p;
        r.numpy = py::module_::import("numpy");
        r.sparse = py::module_::import("scipy.sparse");
        r.zeros = r.numpy.attr("zeros");
        r.count_nonzero = r.numpy.attr("count_nonzero");
        r.errstate = r.numpy.attr("errstate");
        r.number = r.numpy.attr("number");
        r.float64 = r.numpy.attr("float64");
        r.dtype = r.numpy.attr("dtype");
        return p;
    }();
    return refs;
}

// Spacings whose division NumPy performs the same on any array shape: the
// host's own numbers and NumPy's own scalar number types. A subclass of a
// NumPy scalar may carry a division NumPy defers to, which must see the
// dense array.
bool plain_number(py::handle dx) {
    PyObject* p = dx.ptr();
    if (PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyComplex_CheckExact(p)) return true;
    const numpy_refs& refs = numpy_modules();
    if (!is_instance(dx, refs.number)) return false;
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(p));
    py::object own_type = refs.dtype(type).attr("type");
    return own_type.is(type);
}

// Whether the scaling keeps a zero entry zero (0 / dx is 0): false for a
// spacing of 0 or NaN, whose dense result stores every entry.
bool zero_stays_zero(const std::vector<py::object>& by) {
    const numpy_refs& refs = numpy_modules();
    py::object quiet = refs.errstate(py::arg("all") = "ignore");
    quiet.attr("__enter__")();
    py::object probe;
    try {
        probe = divide_all(refs.zeros(1), by);
    } catch (...) {
        quiet.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    return !truth(own(PyNumber_Long(refs.count_nonzero(probe).ptr())));
}

using column = std::vector<std::pair<std::int64_t, int>>;  // (row, value), rows increasing, no zeros

// Column j of the unscaled matrix, worked out entry by entry.
column edge_column(const stencil_t& s, const std::vector<corner_entry>* corners, std::int64_t n, std::int64_t j) {
    column col;
    for (auto b = s.bands.rbegin(); b != s.bands.rend(); ++b) {
        const std::int64_t i = j - b->offset;
        if (i >= 0 && i < n) col.emplace_back(i, b->coeff);
    }
    if (corners != nullptr) {
        for (const corner_entry& c : *corners) {
            const std::int64_t r = c.row < 0 ? c.row + n : c.row, k = c.col < 0 ? c.col + n : c.col;
            if (k != j) continue;
            auto at = std::find_if(col.begin(), col.end(), [r](const auto& e) { return e.first == r; });
            if (at != col.end()) {
                at->second = c.value;
            } else {
                col.emplace_back(r, c.value);
            }
        }
    }
    std::sort(col.begin(), col.end());
    col.erase(std::remove_if(col.begin(), col.end(), [](const auto& e) { return e.second == 0; }), col.end());
    return col;
}

// A divisor NumPy applies to a float64 array as one IEEE double division:
// the host's float (or NumPy's float64), or an int a double holds exactly.
bool double_divisor(py::handle divisor, double& out) {
    PyObject* p = divisor.ptr();
    if (PyFloat_CheckExact(p) || Py_TYPE(p) == reinterpret_cast<PyTypeObject*>(numpy_modules().float64.ptr())) {
        out = PyFloat_AS_DOUBLE(p);
        return true;
    }
    if (!PyLong_CheckExact(p)) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v > (1LL << 53) || v < -(1LL << 53)) return false;
    out = static_cast<double>(v);
    return true;
}

// Whether the scaling may be done here, element by element, with the very
// divisions NumPy would do: every divisor a plain double, and every stored
// value coming out a normal number, so that NumPy would have reported
// nothing (no overflow, no underflow) and stored every entry.
bool divide_in_place(const stencil_t& s, const std::vector<corner_entry>* corners, const std::vector<py::object>& by,
                     std::vector<double>& plain) {
    for (const py::object& divisor : by) {
        double d = 0;
        if (!double_divisor(divisor, d)) return false;
        plain.push_back(d);
    }
    std::vector<int> raw;
    for (const band_entry& b : s.bands) raw.push_back(b.coeff);
    if (corners != nullptr) {
        for (const corner_entry& c : *corners) raw.push_back(c.value);
    }
    for (int r : raw) {
        if (r == 0) continue;
        double v = r;
        for (double divisor : plain) v = v / divisor;
        if (!std::isnormal(v)) return false;
    }
    return true;
}

// Columns within this distance of either end may hold corners or cut bands.
constexpr std::int64_t edge_width = 4;

template <typename Index>
py::object build_csc(const stencil_t& s, const std::vector<corner_entry>* corners, std::int64_t n,
                     const std::vector<py::object>& by) {
    std::vector<column> edges;
    std::int64_t nnz = 0;
    for (std::int64_t j = 0; j < n; j = (j + 1 == edge_width) ? n - edge_width : j + 1) {
        edges.push_back(edge_column(s, corners, n, j));
        nnz += static_cast<std::int64_t>(edges.back().size());
    }
    const auto width = static_cast<std::int64_t>(s.bands.size());
    nnz += width * (n - 2 * edge_width);

    // Stored values are scaled on the way in when the division can be done
    // here (each raw coefficient divided once, exactly as NumPy would);
    // otherwise the raw values are stored and NumPy divides them afterwards.
    std::vector<double> plain;
    const bool in_place = divide_in_place(s, corners, by, plain);
    auto value_of = [&](int raw) {
        double v = raw;
        if (in_place) {
            for (double divisor : plain) v = v / divisor;
        }
        return v;
    };
    std::vector<double> band_values;
    for (auto b = s.bands.rbegin(); b != s.bands.rend(); ++b) band_values.push_back(value_of(b->coeff));

    py::array_t<double> data(nnz);
    py::array_t<Index> indices(nnz), indptr(n + 1);
    double* d = data.mutable_data();
    Index* ix = indices.mutable_data();
    Index* ptr = indptr.mutable_data();
    std::int64_t at = 0;
    ptr[0] = 0;
    auto put_edge = [&](const column& col) {
        for (const auto& e : col) {
            d[at] = value_of(e.second);
            ix[at] = static_cast<Index>(e.first);
            ++at;
        }
    };
    for (std::int64_t j = 0; j < edge_width; ++j) {
        put_edge(edges[static_cast<std::size_t>(j)]);
        ptr[j + 1] = static_cast<Index>(at);
    }
    const std::size_t w = band_values.size();
    std::vector<std::int64_t> row_offset;
    for (auto b = s.bands.rbegin(); b != s.bands.rend(); ++b) row_offset.push_back(-b->offset);
    for (std::int64_t j = edge_width; j < n - edge_width; ++j) {
        for (std::size_t k = 0; k < w; ++k) {
            d[at + static_cast<std::int64_t>(k)] = band_values[k];
            ix[at + static_cast<std::int64_t>(k)] = static_cast<Index>(j + row_offset[k]);
        }
        at += static_cast<std::int64_t>(w);
        ptr[j + 1] = static_cast<Index>(at);
    }
    for (std::int64_t j = n - edge_width; j < n; ++j) {
        put_edge(edges[static_cast<std::size_t>(j - (n - 2 * edge_width))]);
        ptr[j + 1] = static_cast<Index>(at);
    }

    const numpy_refs& refs = numpy_modules();
    py::object csc = get_attr(refs.sparse, names.csc_matrix);
    py::object shape = py::make_tuple(n, n);
    if (in_place) return csc(py::make_tuple(std::move(data), indices, indptr), py::arg("shape") = shape);
    py::object values = divide_all(std::move(data), by);
    const bool zeros = own(PyNumber_Long(refs.count_nonzero(values).ptr())).template cast<std::int64_t>() != nnz;
    py::object matrix = csc(py::make_tuple(values, indices, indptr), py::arg("shape") = shape);
    if (zeros) matrix.attr("eliminate_zeros")();
    return matrix;
}

// Grids from this size up are built in CSC form directly.
constexpr std::int64_t sparse_from = 2 * edge_width;
constexpr std::int64_t sparse_up_to = std::int64_t{1} << 40;

py::object central_matrix(py::handle N, py::handle dx, int order, py::handle boundary) {
    const numpy_refs& refs = numpy_modules();
    const bool genuine = global(names.np).is(refs.numpy) && global(names.sp).is(refs.sparse);
    if (!genuine || (order > 0 && !plain_number(dx))) return dense_central(N, dx, order, boundary);
    // The size as NumPy's eye takes it, with eye's own errors.
    py::object probe = refs.zeros(py::make_tuple(N, 0));
    const auto n = probe.attr("shape")[py::int_(0)].cast<std::int64_t>();
    if (n < sparse_from || n > sparse_up_to) return dense_central(N, dx, order, boundary);
    const stencil_t& s = stencil(order);
    const std::vector<corner_entry>* corners = nullptr;
    std::vector<py::object> by;
    ends kind = ends::dirichlet;
    if (order > 0) {
        kind = central_ends(order, boundary);
        if (kind == ends::periodic) corners = &s.periodic;
        if (kind == ends::neumann) corners = &s.neumann;
        by = divisors(order, dx);
        if (!zero_stays_zero(by)) return dense_resolved(refs.numpy, N, order, kind, by);
    }
    // The boundary's code may have replaced the module's sp, which the
    // result is made with.
    if (!global(names.sp).is(refs.sparse)) return dense_resolved(refs.numpy, N, order, kind, by);
    const std::int64_t entries = n * static_cast<std::int64_t>(s.bands.size()) + 16;
    if (n <= INT32_MAX && entries <= INT32_MAX) return build_csc<std::int32_t>(s, corners, n, by);
    return build_csc<std::int64_t>(s, corners, n, by);
}

PyObject* cdiff_class = nullptr;  // held for the life of the process

void cdiff_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CDiff.__init__", {"N", "dx", "order", "scheme", "boundary"}, 5, 2);
    PyObject* v[5];
    sig.bind(args, nargs, kwnames, v);
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object scheme = v[3] ? borrow(v[3]) : borrow(names.central);
    py::object boundary = v[4] ? borrow(v[4]) : borrow(names.dirichlet);
    if (!equals(scheme, names.central)) {
        raise_text(PyExc_ValueError, join_texts({py::str("Unsupported scheme: "), scheme}));
    }
    py::object build = get_attr(self, names.build_central);
    py::object matrix = build(borrow(v[0]), borrow(v[1]), order, boundary);
    super_init(cdiff_class, self, py::make_tuple(matrix));
}

py::object cdiff_build_central(py::handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CDiff.__build_central__", {"N", "dx", "order", "boundary"}, 4, 2);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object boundary = v[3] ? borrow(v[3]) : borrow(names.dirichlet);
    const int chosen = central_order(order, "Central difference of order ");
    return central_matrix(v[0], v[1], chosen, boundary);
}

}  // namespace

py::object make_cdiff(py::module_& m, py::handle family) {
    objmod::class_builder b(m, "CDiff", cdiff_doc, py::make_tuple(family));
    b.init<&cdiff_init>("Build the central-difference matrix of `order` on `N` points spaced `dx` apart.")
        .c_method<&cdiff_build_central>("__build_central__",
                                           "Return the central-difference matrix in CSC form; nothing is stored.");
    py::object cls = b.type();
    cdiff_class = cls.inc_ref().ptr();
    return cls;
}

}  // namespace derivops
