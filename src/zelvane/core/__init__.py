"""Circuits of the zelvane platform."""

from .circuit import Circuit

__all__ = ["Circuit"]
