// TDiff: central finite differences in Trotter form, a bulk stencil factory
// plus boundary corrections, each split into its symmetric part (H1) and
// antisymmetric part (H2).

#include <vector>

#include "class_builder.hpp"
#include "derivops.hpp"

namespace derivops {

namespace {

constexpr const char* tdiff_doc =
    "Trotterized finite-difference operator.\n"
    "\n"
    "Builds derivative operators by a Trotter decomposition suited to quantum\n"
    "simulation: the central-difference stencil and its boundary corrections\n"
    "become circuit factories, split into Hermitian and skew-Hermitian parts.";

// One boundary correction: a factory appended to one list, or a None.
struct correction {
    int list;           // 1: H1_list, 2: H2_list
    char kind;          // 'E': fnElement with sign, 'D': diagonal fnElement, 'N': None
    // Passed to fnElement unchanged, negative values included, as is row.
    int col;
    // Null for the kinds 'D' and 'N', which do not read it.
    const char* sign;
    int row;
    // Integer factors are stored as double too; number() turns them back into a Python int when
    // float_scale is false.
    double scale;
    bool float_scale;   // written as a float (the halves) rather than an int
};

// A placeholder that lets the other list grow by one term while this list stays level with it.
constexpr correction none_to(int list) { return {list, 'N', 0, nullptr, 0, 0, false}; }
constexpr correction e(int list, int col, const char* sign, int row, int scale) {
    return {list, 'E', col, sign, row, static_cast<double>(scale), false};
}
constexpr correction eh(int list, int col, const char* sign, int row, double scale) {
    return {list, 'E', col, sign, row, scale, true};
}
constexpr correction d(int list, int col, int scale) { return {list, 'D', col, nullptr, 0, double(scale), false}; }

// The entries are appended in table order. Since TDiff gives each term the same angle and target,
// entries of the two lists at one position need not belong together; just the final lengths have
// to agree. Order 0 has no corrections for either kind of boundary.
const std::vector<correction>& corrections(int order, bool periodic) {
    static const std::vector<correction> table[5][2] = {
        {{}, {}},
        {{eh(1, 1, "+", 0, -0.5), eh(2, 1, "-", 0, -0.5), eh(1, -2, "+", -1, 0.5), eh(2, -2, "-", -1, 0.5)},
         {none_to(1), e(2, -1, "-", 0, -1)}},
        {{eh(1, 1, "+", 0, 0.5), eh(2, 1, "-", 0, 0.5), eh(1, -2, "+", -1, 0.5), eh(2, -2, "-", -1, 0.5)},
         {e(1, -1, "+", 0, 1), none_to(2)}},
        {{e(1, 1, "+", 0, 1), e(2, 1, "-", 0, 1), eh(1, 2, "+", 0, -0.5), eh(2, 2, "-", 0, -0.5), d(1, 1, -1),
          e(1, -2, "+", -1, -1), e(2, -2, "-", -1, -1), eh(1, -3, "+", -1, 0.5), eh(2, -3, "-", -1, 0.5),
          d(1, -2, 1)},
         {e(2, -1, "-", 0, 2), e(2, -2, "-", 0, -1), e(2, 1, "-", -1, 1)}},
        {{e(1, 1, "+", 0, -2), e(2, 1, "-", 0, -2), eh(1, 2, "+", 0, 0.5), eh(2, 2, "-", 0, 0.5), d(1, 1, 1),
          e(1, -2, "+", -1, -2), e(2, -2, "-", -1, -2), eh(1, -3, "+", -1, 0.5), eh(2, -3, "-", -1, 0.5),
          d(1, -2, 1)},
         {e(1, -1, "+", 0, -4), e(1, -2, "+", 0, 1), e(1, 1, "+", -1, 1)}},
    };
    return table[order][periodic ? 1 : 0];
}

// Keeps the Python type of the factor: -0.5 becomes a float, 2.0 becomes the int 2. The cast
// truncates, so is_float may be false just for whole values.
py::object number(double value, bool is_float) {
    return is_float ? own(PyFloat_FromDouble(value)) : own(PyLong_FromLong(static_cast<long>(value)));
}

// theta of each order: 1, 1/dx/2, 1/dx**2, 0.5/dx**3, 1/dx**4.
py::object angle(int order, py::handle dx) {
    py::object one = own(PyLong_FromLong(1));
    switch (order) {
    case 0:
        // dx is not touched for order 0, so its value cannot cause an error there.
        return one;
    case 1: {
        // Divides in two steps: dx = 0.5 gives 1/0.5 = 2.0, then 2.0/2 = 1.0. A plain Python zero
        // for dx raises ZeroDivisionError here, as it does in the higher orders.
        py::object step = own(PyNumber_TrueDivide(one.ptr(), dx.ptr()));
        py::object two = own(PyLong_FromLong(2));
        return own(PyNumber_TrueDivide(step.ptr(), two.ptr()));
    }
    case 2:
        return own(PyNumber_TrueDivide(one.ptr(), power(dx, 2).ptr()));
    case 3: {
        py::object half = own(PyFloat_FromDouble(0.5));
        // With dx = 0.5 this is 0.5/0.125 = 4.0.
        return own(PyNumber_TrueDivide(half.ptr(), power(dx, 3).ptr()));
    }
    // Stands for order 4, because central_order has already limited the value to 0 to 4.
    default:
        return own(PyNumber_TrueDivide(one.ptr(), power(dx, 4).ptr()));
    }
}

// Works from its arguments alone and ignores self. Arguments are judged in a fixed order: an
// unsupported order raises first, then a failing division by dx, and an unsupported boundary last,
// after fnMatrix has been called.
py::object tdiff_build_central(py::handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TDiff.__build_central__", {"n", "dx", "order", "boundary"}, 4, 2);
    PyObject* v[4];
    sig.bind(args, nargs, kwnames, v);
    py::handle n = v[0], dx = v[1];
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object boundary = v[3] ? borrow(v[3]) : borrow(names.dirichlet);
    py::object h1 = own(PyList_New(0)), h2 = own(PyList_New(0));
    const int chosen = central_order(order, "Central difference of order ");
    py::object theta = angle(chosen, dx);
    py::object bulk = global(names.fnMatrix)(n, chosen);
    const bool symmetric = chosen % 2 == 0;
    // Even derivatives have a symmetric stencil and go to H1, odd ones an antisymmetric stencil
    // and go to H2. The other list gets None, so both start with one term.
    list_append(symmetric ? h1 : h2, bulk);
    list_append(symmetric ? h2 : h1, py::none());
    // For order 0 the boundary is not examined at all, so any value is accepted.
    if (chosen > 0) {
        const ends kind = central_ends(chosen, boundary);
        // Dirichlet ends need no correction: the bulk factory stays the only term.
        if (kind != ends::dirichlet) {
            const bool periodic = kind == ends::periodic;
            for (const correction& c : corrections(chosen, periodic)) {
                // Stays None for kind 'N', and is still appended below to hold the position.
                py::object factory = py::none();
                if (c.kind == 'E') {
                    factory = global(names.fnElement)(n, c.col, py::arg("sign") = c.sign, py::arg("row") = c.row,
                                                      py::arg("scale") = number(c.scale, c.float_scale));
                } else if (c.kind == 'D') {
                    // A diagonal entry is marked by row=None and passes no sign.
                    factory = global(names.fnElement)(n, c.col, py::arg("row") = py::none(),
                                                      py::arg("scale") = number(c.scale, c.float_scale));
                }
                list_append(c.list == 1 ? h1 : h2, factory);
            }
        }
    }
    // Both lists end at one length, so that every factory keeps the angle and
    // target of its own position, also in sums with other operators.
    const Py_ssize_t l1 = PyList_GET_SIZE(h1.ptr()), l2 = PyList_GET_SIZE(h2.ptr());
    // Neumann of order 3 shows the need: H1 has 1 + 6 = 7 entries and H2 has 1 + 4 = 5, so H2 gets
    // two None. At most one of the two loops does anything.
    for (Py_ssize_t i = l1; i < l2; ++i) list_append(h1, py::none());
    for (Py_ssize_t i = l2; i < l1; ++i) list_append(h2, py::none());
    return py::make_tuple(h1, h2, theta);
}

PyObject* tdiff_class = nullptr;  // held for the life of the process

// Turns the grid description into the four parallel lists of the family class: the builder
// supplies both factory lists and one theta, which is then repeated for each term.
void tdiff_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("TDiff.__init__", {"n", "dx", "order", "scheme", "boundary", "target"},
                                            6, 2);
    PyObject* v[6];
    sig.bind(args, nargs, kwnames, v);
    py::object order = v[2] ? borrow(v[2]) : own(PyLong_FromLong(1));
    py::object scheme = v[3] ? borrow(v[3]) : borrow(names.central);
    py::object boundary = v[4] ? borrow(v[4]) : borrow(names.dirichlet);
    // Omitted and None both mean range(n), that is, all qubits of the grid.
    py::object target = (v[5] == nullptr || v[5] == Py_None)
                            ? own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), v[0]))
                            : borrow(v[5]);
    if (!equals(scheme, names.central)) {
        raise_text(PyExc_ValueError, join_texts({py::str("Unsupported scheme: "), scheme}));
    }
    // Looked up on self, so a subclass that overrides __build_central__ is respected. unpack then
    // insists on exactly three results.
    py::object build = get_attr(self, names.build_central);
    std::vector<py::object> parts = unpack(build(borrow(v[0]), borrow(v[1]), order, boundary), 3);
    // Counting H1 alone is enough because the builder has padded both lists to one length; an
    // override has to keep to that too.
    const Py_ssize_t terms = length(parts[0]);
    py::object angles = own(PyList_New(terms)), targets = own(PyList_New(terms));
    for (Py_ssize_t i = 0; i < terms; ++i) {
        // PyList_SET_ITEM takes over a reference, hence the inc_ref for each slot. All slots refer
        // to the same theta and the same target object.
        PyList_SET_ITEM(angles.ptr(), i, parts[2].inc_ref().ptr());
        PyList_SET_ITEM(targets.ptr(), i, target.inc_ref().ptr());
    }
    // Passes tdiff_class and not the type of self, so the chain continues at the base class even
    // when a subclass is being initialised.
    super_init(tdiff_class, self, py::make_tuple(parts[0], parts[1], angles, targets));
}

}  // namespace

py::object make_tdiff(py::module_& m, py::handle family) {
    objmod::class_builder b(m, "TDiff", tdiff_doc, py::make_tuple(family));
    b.init<&tdiff_init>("Build the central-difference terms of `order` on a grid of `n` qubits spaced `dx` apart.")
        .c_method<&tdiff_build_central>("__build_central__",
                                           "Return (H1_list, H2_list, theta); the operator is not changed.");
    py::object cls = b.type();
    // Set before the class is returned, so tdiff_init finds it filled for the first instance. The
    // extra reference keeps the raw pointer valid.
    tdiff_class = cls.inc_ref().ptr();
    return cls;
}

}  // namespace derivops
