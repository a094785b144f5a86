"""What the construction tests share: the bytes of a tensor's data buffer."""

import numpy as np


def data_bytes(tensor):
    return np.asarray(tensor.buffer(0)).tobytes()
