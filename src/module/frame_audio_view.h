// CapturedFrame.audio from Python: a read-only numpy array over the frame's
// own copy of its audio packet, made without copying, that keeps the samples
// alive for as long as the array (or a view of it) exists.
#pragma once

#include <pybind11/numpy.h>

#include "input/captured_frame.h"

namespace framelane::bind {

pybind11::array frame_audio_array(const DeckLink::CapturedFrame& frame);

}  // namespace framelane::bind
