// CapturedFrame.data from Python: a read-only memoryview of the frame's bytes,
// made without copying, that keeps the bytes it shows alive for as long as the
// view exists, whatever becomes of the record they came from.
#pragma once

#include <pybind11/pybind11.h>

#include "input/captured_frame.h"

namespace framelane::bind {

pybind11::memoryview frame_data_view(const DeckLink::CapturedFrame& frame);

}  // namespace framelane::bind
