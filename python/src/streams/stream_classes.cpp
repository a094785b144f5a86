/*
 * Registers the stream classes, the reader before the writer.
 */
#include "streams/stream_classes.hpp"

namespace velmir::py {

void register_streams(PyObject* module) {
  register_stream_reader(module);
  register_stream_writer(module);
}

}  // namespace velmir::py
