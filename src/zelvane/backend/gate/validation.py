"""Checks and normalisation of gate parameters.

``validate_gate_parameters`` turns the parameters a caller gives for a gate
into the form every gate record stores: ``None`` (no parameters) or a tuple
of floats. It accepts its own results unchanged, so a value may pass through
it any number of times.
"""

from numbers import Real

__all__ = ["validate_gate_parameters"]

# Identifiers with a fixed number of parameters; the packed executor enforces
# the same counts when it runs a gate.
_PARAMETER_COUNTS = {
    **dict.fromkeys(
        (
            "p", "cp", "mcp",
            "rx", "crx", "mcrx",
            "ry", "cry", "mcry",
            "rz", "crz", "mcrz",
            "rzz",
            "gp", "gphase", "global_phase",
        ),
        1,
    ),
    "u": 3,
}


def _all_floats(values):
    # A plain loop: this check runs on every gate built from stored values.
    for v in values:
        if type(v) is not float:
            return False
    return True


def _as_float(value):
    if isinstance(value, Real):
        return float(value)
    raise TypeError(f"gate parameters must be real numbers, got {type(value).__name__}")


def validate_gate_parameters(gate_id, parameter):
    """Return the parameters of a gate as None or a tuple of floats.

    ``gate_id`` is matched case-insensitively. ``parameter`` may be None, one
    real number or an iterable of real numbers. Identifiers of the rotation
    and phase families take exactly one value and ``u`` exactly three; every
    other identifier, custom ones included, takes any number.
    """
    if not isinstance(gate_id, str):
        raise TypeError(f"gate identifier must be a str, got {type(gate_id).__name__}")
    kind = type(parameter)
    if parameter is None:
        values = None
    elif kind is float:
        values = (parameter,)
    elif kind is tuple and _all_floats(parameter):
        values = parameter
    elif isinstance(parameter, Real):
        values = (float(parameter),)
    elif isinstance(parameter, (str, bytes, bytearray)):
        raise TypeError(f"gate parameters must be real numbers, got {type(parameter).__name__}")
    else:
        try:
            items = iter(parameter)
        except TypeError:
            raise TypeError(
                "gate parameters must be a real number or an iterable of real numbers, "
                f"got {type(parameter).__name__}"
            ) from None
        values = tuple(_as_float(v) for v in items)

    expected = _PARAMETER_COUNTS.get(gate_id)
    if expected is None:
        expected = _PARAMETER_COUNTS.get(gate_id.lower())
    if expected is not None:
        given = 0 if values is None else len(values)
        if given != expected:
            plural = "" if expected == 1 else "s"
            raise ValueError(
                f"gate '{gate_id}' takes {expected} parameter{plural}, got {given}"
            )
    return values
