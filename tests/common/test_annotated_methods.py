import copy
import gc
import inspect
import pickle
import weakref

import pytest


@pytest.fixture
def cls(probe):
    return probe.Probe


@pytest.fixture
def obj(cls):
    return cls()


RESIZE_NOTES = {"num_qubits": "int", "name": "str", "return": "str"}


def test_annotation_mapping_is_readable_from_class_and_instance(cls, obj):
    assert cls.resize.__annotations__ == RESIZE_NOTES
    assert list(cls.resize.__annotations__) == ["num_qubits", "name", "return"]
    assert obj.resize.__annotations__ is cls.resize.__annotations__
    assert cls.make.__annotations__ == obj.make.__annotations__ == {"value": "int"}
    assert cls.build.__annotations__ == obj.build.__annotations__ == {"value": "int", "return": "Probe"}


@pytest.mark.parametrize("name", ["resize", "make", "build"])
def test_annotated_functions_carry_names_and_docs(probe, cls, obj, name):
    for fn in (getattr(cls, name), getattr(obj, name)):
        assert fn.__name__ == name
        assert fn.__qualname__ == f"Probe.{name}"
        assert fn.__module__ == probe.__name__
    assert "Return" in getattr(cls, name).__doc__
    assert getattr(obj, name).__doc__ == getattr(cls, name).__doc__


def test_instance_method_binds_like_a_function(cls, obj):
    assert obj.resize(3) == (obj, 3)
    assert obj.resize(num_qubits=4) == (obj, 4)
    assert cls.resize(obj, 5) == (obj, 5)
    bound = obj.resize
    assert bound.__self__ is obj and bound(6) == (obj, 6)
    assert inspect.isroutine(cls.resize)
    with pytest.raises(TypeError):
        obj.resize()
    with pytest.raises(TypeError):
        obj.resize(1, unknown=2)


def test_static_and_class_methods(cls, obj):
    assert isinstance(cls.__dict__["make"], staticmethod)
    assert isinstance(cls.__dict__["build"], classmethod)
    assert cls.make(5) == obj.make(5) == 5

    class Sub(cls):
        pass

    assert cls.build(7) == (cls, 7)
    assert obj.build(value=8) == (cls, 8)
    assert Sub.build(9) == (Sub, 9)
    assert Sub().build(10) == (Sub, 10)


def test_methods_without_annotations_stay_plain(cls, obj):
    assert not hasattr(cls.plain, "__annotations__")
    assert not hasattr(cls.plain_build, "__annotations__")
    assert obj.plain(1) == (obj, 1)
    assert cls.plain_build(2) == (cls, 2)


def test_pickle_copy_and_weak_references(cls, obj):
    assert pickle.loads(pickle.dumps(cls.resize)) is cls.resize
    assert pickle.loads(pickle.dumps(cls.make)) is cls.make
    restored = pickle.loads(pickle.dumps(obj.resize))
    assert type(restored.__self__) is cls and restored(1)[1] == 1
    assert copy.deepcopy(cls.resize) is cls.resize
    assert weakref.ref(cls.resize)() is cls.resize


def test_annotation_mapping_can_be_replaced_only_by_a_dict(cls):
    fn = cls.resize
    with pytest.raises(TypeError, match="must be set to a dict"):
        fn.__annotations__ = ["num_qubits"]
    assert fn.__annotations__ == RESIZE_NOTES


def test_collector_sees_what_the_function_holds(cls):
    referents = gc.get_referents(cls.resize)
    assert any(r is cls.resize.__annotations__ for r in referents)
    assert type(cls.resize) in referents
