import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter and returns its standard output."""

    def run(code):
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
        )
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def pytest_configure(config):
    config.addinivalue_line("markers", "needs_torch: imports torch, which may refuse a preloaded sanitizer runtime")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("VELMIR_SANITIZED") != "1":
        return
    torch_items = [item for item in items if "needs_torch" in item.keywords]
    if not torch_items or _torch_loads():
        return
    skip = pytest.mark.skip(reason="torch does not load beside the preloaded sanitizer runtime")
    for item in torch_items:
        item.add_marker(skip)


def _torch_loads():
    done = subprocess.run([sys.executable, "-c", "import torch"], capture_output=True, timeout=300)
    return done.returncode == 0
