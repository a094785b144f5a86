import builtins
import json
import sys

import pytest

import velmir

TIER1 = ["float16", "bfloat16", "float32", "float64", "int8", "uint8", "int16", "uint16",
         "int32", "uint32", "int64", "uint64", "bool"]

LAYOUTS = ["layout_tag_kind", "Layout", "RowMajorLayout", "ColMajorLayout", "StridedLayout", "TiledLayout",
           "MortonLayout", "HilbertLayout", "CooLayout", "CsrLayout", "CscLayout", "CsfLayout", "BlockPagedLayout",
           "CompositeLayout", "PrivateExtensionLayout", "UnknownLayout"]

EXCEPTIONS = [
    ("InvalidDescriptorError", ValueError),
    ("BufferError", ValueError),
    ("CopyRequiredError", ValueError),
    ("UnsupportedError", NotImplementedError),
    ("InternalError", RuntimeError),
    ("FileError", OSError),
    ("StreamError", OSError),
]


def test_version():
    assert velmir.__version__ == "0.1.0"


def test_all_lists_the_registered_names_in_order():
    assert velmir.__all__ == (
        ["__version__"]
        + [name for name, _ in EXCEPTIONS]
        + ["Dtype", "buffer_size_bytes"] + TIER1 + ["dtype"]
        + ["Device", "device"]
        + ["Tensor"]
        + ["from_numpy", "from_torch"]
        + LAYOUTS
        + ["sparse_coo", "from_scipy"]
        + ["StreamReader", "StreamWriter"]
        + ["from_velmir"]
        + ["aligned_allocator", "AlignedAllocatorCtx"]
        + ["BufferHandle", "MIN_BUFFER_ALIGNMENT", "PAGE_ALIGNMENT"]
        + ["Composite"]
        + ["zeros", "ones", "full", "empty", "zeros_like", "ones_like", "full_like", "empty_like",
           "arange", "linspace", "eye", "asarray", "from_dlpack"]
        + ["Descriptor"]
        + ["load", "load_kv", "save"]
        + ["set_print_options", "get_print_options", "print_options", "PrintOptionsCtx"]
        + ["decode_quantization", "PerTensorAffine", "PerChannelAffine", "PerBlockAffine", "NF4", "MXFP"]
        + ["Statistics", "Shard", "ExtensionType"]
    )
    for name in velmir.__all__:
        assert hasattr(velmir, name)


@pytest.mark.parametrize("name,base", EXCEPTIONS)
def test_exception_classes(name, base):
    cls = getattr(velmir, name)
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "velmir"
    assert cls.__name__ == name
    assert cls.__doc__
    error = cls("a message")
    assert error.args == ("a message",)


def test_buffer_error_is_not_the_builtin():
    assert velmir.BufferError is not builtins.BufferError
    assert not issubclass(velmir.BufferError, builtins.BufferError)
    assert issubclass(velmir.BufferError, ValueError)


def test_submodules_are_in_sys_modules():
    assert sys.modules["velmir.dtype"] is velmir.dtype
    assert sys.modules["velmir.device"] is velmir.device
    assert velmir.dtype.__name__ == "dtype"
    assert velmir.device.__name__ == "device"
    from velmir.device import cuda
    from velmir.dtype import int4
    assert int4 is velmir.dtype.int4
    assert cuda is velmir.device.cuda


@pytest.mark.parametrize("name", ["int4", "complex64", "cuda", "cpu"])
def test_names_that_live_elsewhere(name):
    assert not hasattr(velmir, name)


def test_import_loads_nothing_but_velmir_and_works_without_numpy(run_python):
    out = run_python("""
        import json, sys

        class Block:
            def find_spec(self, name, path=None, target=None):
                if name.split(".")[0] in ("numpy", "scipy", "torch"):
                    raise ImportError("blocked: " + name)

        sys.meta_path.insert(0, Block())
        before = set(sys.modules)
        import velmir
        print(json.dumps(sorted(set(sys.modules) - before)))
    """)
    assert json.loads(out) == ["velmir", "velmir.device", "velmir.dtype"]


def test_import_again_reuses_classes_and_shared_dtypes(run_python):
    out = run_python("""
        import json, sys
        import velmir
        first, first_float32, first_dtype = velmir, velmir.float32, velmir.Dtype
        for name in ("velmir", "velmir.dtype", "velmir.device"):
            del sys.modules[name]
        import velmir
        print(json.dumps({
            "new_module": velmir is not first,
            "same_class": velmir.Dtype is first_dtype,
            "same_error": velmir.FileError is first.FileError,
            "shared": velmir.Dtype.from_tag(3) is velmir.float32 is first_float32,
            "submodule": velmir.dtype.float32 is velmir.float32 and sys.modules["velmir.dtype"] is velmir.dtype,
            "unique": len(velmir.__all__) == len(set(velmir.__all__)) == len(first.__all__),
        }))
    """)
    assert json.loads(out) == {
        "new_module": True, "same_class": True, "same_error": True,
        "shared": True, "submodule": True, "unique": True,
    }
