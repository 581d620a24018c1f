"""Module derivops: what its start-up binds, where its names are read, the
interpreter's own call errors, and the assertions under -O."""

import importlib.util
import inspect
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse

import zelvane.core
from zelvane.library.equation.differential_operator import base, block_circuits, derivops, trotter_circuits

MODULE = "zelvane.library.equation.differential_operator.derivops"
CLASSES = ["ClassicalOperator", "TrotterOperator", "BlockEncodingOperator", "CDiff", "TDiff", "BDiff"]


def run_python(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)


def test_namespace_holds_the_imports_and_the_six_classes():
    public = {k for k in vars(derivops) if not k.startswith("__")}
    assert public == {"np", "sp", "DifferentialOperator", "Circuit", *trotter_circuits.__all__,
                      *block_circuits.__all__, *CLASSES}
    assert derivops.np is np and derivops.sp is scipy.sparse and derivops.Circuit is zelvane.core.Circuit
    assert derivops.DifferentialOperator is base.DifferentialOperator
    assert derivops.fnMatrix is trotter_circuits.fnMatrix and derivops.lcu_auxiliary is block_circuits.lcu_auxiliary
    assert derivops.__doc__.startswith("Concrete differential operator implementations.\n")
    for name in CLASSES:
        cls = getattr(derivops, name)
        assert cls.__module__ == MODULE and cls.__qualname__ == name
    bases = {name: getattr(derivops, name).__bases__ for name in CLASSES}
    assert bases == {
        "ClassicalOperator": (base.DifferentialOperator,), "TrotterOperator": (base.DifferentialOperator,),
        "BlockEncodingOperator": (base.DifferentialOperator,), "CDiff": (derivops.ClassicalOperator,),
        "TDiff": (derivops.TrotterOperator,), "BDiff": (derivops.BlockEncodingOperator,)}
    assert derivops.ClassicalOperator.__doc__ == (
        "Classical operators: use matrix representation and support linear algebra operations.")
    assert derivops.CDiff.__doc__.startswith("Central finite-difference operator for spatial derivatives.")
    assert derivops.TrotterOperator.__doc__.startswith(
        "Quantum differential operator represented by a Trotter decomposition.")
    assert derivops.TDiff.__doc__.startswith("Trotterized finite-difference operator.")
    assert derivops.BlockEncodingOperator.lcu.__doc__ == "Alias of to_lcu()."
    members = [k for k in vars(derivops.BlockEncodingOperator) if not k.startswith("__") or k.endswith("__")
               and k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert members == ["__init__", "__check_lengths__", "__add__", "__sub__", "__mul__", "__rmul__", "dagger",
                       "data", "get_circuit", "get_block_encoding", "append_to", "to_lcu", "lcu",
                       "__check_lcu_compatible__", "__check_single_operator__", "__circuit_dagger__", "circuit",
                       "gate_sequence", "factor", "ancilla", "qubit_number", "target", "ancilla_target",
                       "__repr__"]


def test_docstrings_carry_no_generated_signatures():
    for name in CLASSES:
        for attr, value in vars(getattr(derivops, name)).items():
            doc = getattr(value, "__doc__", None)
            if callable(value) and doc:
                assert not doc.startswith(attr + "("), (name, attr, doc)


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec(MODULE)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == "Module 'derivops' has already been imported. Re-initialisation is not supported."
    assert sys.modules[MODULE] is derivops


def test_second_interpreter_is_refused():
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        from zelvane.library.equation.differential_operator import derivops
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "from zelvane.library.equation.differential_operator import derivops")
        except interpreters.RunFailedError as exc:
            print(exc)
        else:
            print("imported")
        print(repr(derivops.CDiff(2, 1.0)))
        """
    )
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout and "more than one interpreter" in result.stdout
    assert result.stdout.splitlines()[-1] == "<ClassicalOperator matrix shape=(2, 2)>"


def test_failed_import_of_a_dependency_propagates_and_may_be_retried():
    result = run_python(
        """
        import sys
        sys.modules["zelvane.library.equation.differential_operator.block_circuits"] = None
        try:
            from zelvane.library.equation.differential_operator import derivops
        except ImportError as exc:
            print(type(exc).__name__)
        del sys.modules["zelvane.library.equation.differential_operator.block_circuits"]
        from zelvane.library.equation.differential_operator import derivops
        print(repr(derivops.CDiff(3, 1.0)))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ModuleNotFoundError", "<ClassicalOperator matrix shape=(3, 3)>"]


def test_assertions_are_skipped_under_optimize():
    code = """
        from zelvane.library.equation.differential_operator.derivops import (
            BlockEncodingOperator, ClassicalOperator, TrotterOperator)
        for make in (ClassicalOperator, TrotterOperator, BlockEncodingOperator):
            for op in ("__add__", "__sub__"):
                try:
                    getattr(make(), op)(1)
                except Exception as exc:
                    print(type(exc).__name__)
        """
    plain = run_python(code)
    optimized = run_python(code, "-O")
    assert plain.returncode == optimized.returncode == 0, plain.stderr + optimized.stderr
    assert plain.stdout.split() == ["AssertionError"] * 6
    assert optimized.stdout.split() == ["AttributeError"] * 6


def python_twin(qualname, signature):
    """A function written in Python with the same name and parameters."""
    namespace = {}
    exec(f"def f{signature}: pass", namespace)
    f = namespace["f"]
    f.__qualname__ = qualname
    return f


SIGNATURES = [
    ("ClassicalOperator", "__init__", "(self, matrix=0)"),
    ("ClassicalOperator", "__add__", "(self, other)"),
    ("ClassicalOperator", "__rmul__", "(self, other)"),
    ("ClassicalOperator", "data", "(self)"),
    ("CDiff", "__init__", "(self, N, dx, order=1, scheme='central', boundary='dirichlet')"),
    ("CDiff", "__build_central__", "(self, N, dx, order=1, boundary='dirichlet')"),
    ("TrotterOperator", "__init__", "(self, H1_list=None, H2_list=None, theta_list=None, target_list=None)"),
    ("TrotterOperator", "__mul__", "(self, other)"),
    ("TrotterOperator", "dagger", "(self)"),
    ("TDiff", "__init__", "(self, n, dx, order=1, scheme='central', boundary='dirichlet', target=None)"),
    ("TDiff", "__build_central__", "(self, n, dx, order=1, boundary='dirichlet')"),
    ("BlockEncodingOperator", "__init__", "(self, circuit_list=None, factor_list=None, ancilla_list=None, "
                                          "qubit_number_list=None, target_list=None, ancilla_target_list=None)"),
    ("BlockEncodingOperator", "append_to",
     "(self, outer_circuit, target=None, ancilla_target=None, control=None, control_state=None)"),
    ("BlockEncodingOperator", "to_lcu", "(self)"),
    ("BlockEncodingOperator", "lcu", "(self, control_state_endian='big')"),
    ("BlockEncodingOperator", "__check_lcu_compatible__", "(self, indices)"),
    ("BDiff", "__init__", "(self, n, dx, order=1, scheme='central', boundary='dirichlet', target=None, "
                          "ancilla_target=None)"),
    ("BDiff", "__build_central__", "(self, n, dx, order=1, boundary='dirichlet')"),
]
CALLS = [((), {}), ((1,), {}), ((1, 2), {}), ((1, 2, 3, 4, 5, 6, 7), {}), ((), {"bogus": 1}),
         ((1,), {"self": 2}), ((1, 2), {"dx": 3}), ((), {"other": 1, "matrix": 2})]


@pytest.mark.parametrize("cls, method, signature", SIGNATURES)
def test_bad_calls_read_as_for_functions_written_in_python(cls, method, signature):
    twin = python_twin(f"{cls}.{method}", signature)
    real = getattr(getattr(derivops, cls), method)
    instance = object.__new__(getattr(derivops, cls))
    for args, kwargs in CALLS:
        try:
            twin(instance, *args, **kwargs)
        except TypeError as exc:
            expected = str(exc)
        else:
            continue
        with pytest.raises(TypeError) as info:
            real(instance, *args, **kwargs)
        assert str(info.value) == expected, (args, kwargs)


@pytest.mark.parametrize("cls, method, parameter", [
    ("BlockEncodingOperator", "__circuit_dagger__", "circuit"), ("BDiff", "__validate_n__", "n"),
    ("BDiff", "__validate_dx__", "dx"), ("BDiff", "__normalize_boundary__", "boundary")])
def test_static_methods_bind_like_python_functions(cls, method, parameter):
    twin = python_twin(f"{cls}.{method}", f"({parameter})")
    real = getattr(getattr(derivops, cls), method)
    for args, kwargs in CALLS:
        try:
            twin(*args, **kwargs)
        except TypeError as exc:
            with pytest.raises(TypeError) as info:
                real(*args, **kwargs)
            assert str(info.value) == str(exc), (args, kwargs)


def test_builders_of_trotter_data_bind_like_python_closures():
    h1, _ = derivops.TrotterOperator().data()
    with pytest.raises(TypeError) as info:
        h1()
    assert str(info.value) == "TrotterOperator.data.<locals>.H1_circuit() missing 1 required positional argument: 'param'"
    assert inspect.getdoc(h1) == "Build a scaled composite circuit from the operator lists."
