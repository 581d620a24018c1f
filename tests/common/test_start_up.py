import importlib.util
import warnings

import pytest

MESSAGE = "compile time Python version 3.11 of module 'gatechain' does not match runtime version {}"


@pytest.mark.parametrize("runtime", [(3, 12), (3, 10), (4, 11)])
def test_other_interpreter_versions_only_warn(probe, runtime):
    with pytest.warns(RuntimeWarning) as caught:
        probe.warn_version_mismatch("gatechain", 3, 11, *runtime)
    assert [str(w.message) for w in caught] == [MESSAGE.format("%d.%d" % runtime)]


def test_the_compiled_version_draws_no_warning(probe):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        probe.warn_version_mismatch("gatechain", 3, 11, 3, 11)


def test_warning_made_an_error_stops_loading(probe):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="does not match runtime version 3.12"):
            probe.warn_version_mismatch("gatechain", 3, 11, 3, 12)


def test_module_name_is_cut_at_100_characters(probe):
    with pytest.warns(RuntimeWarning) as caught:
        probe.warn_version_mismatch("m" * 150, 3, 11, 3, 12)
    assert f"module '{'m' * 100}' does" in str(caught[0].message)


def test_a_second_initialisation_is_refused(probe):
    spec = importlib.util.spec_from_file_location(probe.__name__, probe.__file__)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == (
        "Module 'objmod_probe' has already been imported. Re-initialisation is not supported."
    )
