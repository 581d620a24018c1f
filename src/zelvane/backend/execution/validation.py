"""Checks of the qubit lists and outcome bit strings that result queries take."""

from numbers import Integral

__all__ = ["normalize_qubits", "validate_probability_bitstring"]


def _qubit_index(value, num_qubits):
    if isinstance(value, bool) or not isinstance(value, Integral):
        raise TypeError(f"Qubit indices must be integers, got {type(value).__name__}.")
    index = int(value)
    if not 0 <= index < num_qubits:
        raise ValueError(f"Qubit index {index} is out of range for {num_qubits} qubits.")
    return index


def normalize_qubits(qubits, num_qubits):
    """The qubits a query works on, as a tuple of distinct ints in the caller's order.

    None stands for every qubit (0 … num_qubits − 1); an integer for that one
    qubit; any other iterable gives its entries in order.
    """
    if qubits is None:
        return tuple(range(num_qubits))
    if isinstance(qubits, (str, bytes)):
        raise TypeError("Qubits must be an integer or an iterable of integers.")
    if isinstance(qubits, Integral) and not isinstance(qubits, bool):
        return (_qubit_index(qubits, num_qubits),)
    try:
        entries = iter(qubits)
    except TypeError:
        raise TypeError("Qubits must be an integer or an iterable of integers.") from None
    result = tuple(_qubit_index(q, num_qubits) for q in entries)
    if len(set(result)) != len(result):
        raise ValueError("Qubit indices must not repeat.")
    return result


def validate_probability_bitstring(bitstring, qubits):
    """The outcome bit string itself, once it holds one "0" or "1" per qubit."""
    if not isinstance(bitstring, str):
        raise TypeError("Bit string must be a str.")
    if len(bitstring) != len(qubits):
        raise ValueError(f"Bit string must have {len(qubits)} characters, got {len(bitstring)}.")
    if bitstring.strip("01"):
        raise ValueError("Bit string must contain only '0' and '1'.")
    return bitstring
