"""Base class shared by the differential-operator families."""

__all__ = ["DifferentialOperator"]


class DifferentialOperator:
    """Common base of the classical, Trotter and block-encoding operators."""
