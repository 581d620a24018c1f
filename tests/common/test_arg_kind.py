import math

import numpy as np
import pytest


class IntSub(int):
    pass


class StrSub(str):
    pass


class OnlyIndex:
    def __index__(self):
        return 7


class BadInt:
    def __int__(self):
        raise LookupError("from __int__")


@pytest.mark.parametrize(
    "value, expected",
    [
        (2.9, 2),
        (-2.9, -2),
        (True, 1),
        (np.int64(5), 5),
        (np.float32(3.5), 3),
        (IntSub(4), 4),
        (OnlyIndex(), 7),
        (10.0**20, 10**20),
    ],
)
def test_int_arg_converts_numbers_to_exact_ints(probe, value, expected):
    result = probe.int_arg(value, "n")
    assert type(result) is int and result == expected


def test_int_arg_keeps_an_exact_int_unchanged_and_unnarrowed(probe):
    big = 10**40
    assert probe.int_arg(big, "n") is big
    assert probe.int_arg(-(2**70), "n") == -(2**70)


@pytest.mark.parametrize("value", [math.nan, math.inf, 1 + 2j, BadInt(), np.array([1, 2])])
def test_int_arg_passes_on_the_errors_of_int(probe, value):
    with pytest.raises(Exception) as expected:
        int(value)
    with pytest.raises(expected.type) as info:
        probe.int_arg(value, "num_qubits")
    assert str(info.value) == str(expected.value)


@pytest.mark.parametrize("value, type_name", [("3", "str"), (None, "NoneType"), ([1], "list"), (object(), "object")])
def test_int_arg_refuses_what_is_no_number(probe, value, type_name):
    with pytest.raises(TypeError) as info:
        probe.int_arg(value, "num_qubits")
    assert str(info.value) == f"Argument 'num_qubits' has incorrect type (expected int, got {type_name})"


@pytest.mark.parametrize(
    "value, kind, none_ok, sentence, message",
    [
        ("a", str, False, False, None),
        (None, dict, True, True, None),
        (None, str, False, True, "Argument 'name' has incorrect type (expected str, got NoneType)"),
        (b"a", str, False, False, "Argument 'name' has incorrect type (expected str, got bytes)"),
        (
            StrSub("a"),
            str,
            False,
            False,
            "Argument 'name' has incorrect type (expected str, got StrSub); subclasses of built-in types are rejected",
        ),
        (
            StrSub("a"),
            str,
            True,
            True,
            "Argument 'name' has incorrect type (expected str, got StrSub). Subclasses of built-in types are refused.",
        ),
        (
            np.str_("a"),
            str,
            False,
            True,
            "Argument 'name' has incorrect type (expected str, got str_). Subclasses of built-in types are refused.",
        ),
        ([], dict, True, True, "Argument 'name' has incorrect type (expected dict, got list)"),
    ],
)
def test_require_exact(probe, value, kind, none_ok, sentence, message):
    if message is None:
        assert probe.require_exact(value, kind, "name", none_ok, sentence) is None
        return
    with pytest.raises(TypeError) as info:
        probe.require_exact(value, kind, "name", none_ok, sentence)
    assert str(info.value) == message


def test_long_argument_names_are_cut_at_200_characters(probe):
    with pytest.raises(TypeError) as info:
        probe.int_arg("x", "a" * 300)
    assert str(info.value) == f"Argument '{'a' * 200}' has incorrect type (expected int, got str)"
