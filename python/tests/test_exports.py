import ctypes
import pathlib
import re
import shutil
import subprocess

import pytest

import velmir

HEADER = pathlib.Path(__file__).resolve().parents[2] / "ffi" / "include" / "velmir.h"


def declared_functions():
    return sorted(set(re.findall(r"\bVELMIR_API\b[^;(]*?\b(velmir_\w+)\s*\(", HEADER.read_text())))


def test_c_abi_version():
    library = ctypes.CDLL(velmir.__file__)
    library.velmir_c_abi_version.restype = ctypes.c_uint32
    assert library.velmir_c_abi_version() == 4


def test_every_declared_function_is_exported():
    library = ctypes.CDLL(velmir.__file__)
    names = declared_functions()
    assert "velmir_buffer_destroy" in names
    assert [name for name in names if not hasattr(library, name)] == []


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_and_c_interface_leave_the_library():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", velmir.__file__], capture_output=True, text=True, check=True
    ).stdout
    names = {line.split()[-1] for line in listing.splitlines() if line.strip()}
    assert names == {"PyInit_velmir", *declared_functions()}
