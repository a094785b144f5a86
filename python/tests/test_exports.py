import ctypes
import shutil
import subprocess

import pytest

import velmir


def test_c_interface_is_exported():
    library = ctypes.CDLL(velmir.__file__)
    if not hasattr(library, "velmir_c_abi_version"):
        pytest.skip("the C interface is not linked into this build")
    library.velmir_c_abi_version.restype = ctypes.c_uint32
    assert library.velmir_c_abi_version() == 4


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_and_c_interface_leave_the_library():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", velmir.__file__], capture_output=True, text=True, check=True
    ).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert "PyInit_velmir" in names
    assert [n for n in names if n != "PyInit_velmir" and not n.startswith("velmir_")] == []
