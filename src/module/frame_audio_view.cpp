/*
 * Exposes a captured frame's audio as a two-dimensional numpy array, one row per sample frame and
 * one column per channel, whose base object shares ownership of the sample vector.
 */
#include "module/frame_audio_view.h"

#include <memory>
#include <vector>

namespace framelane::bind {

namespace py = pybind11;

py::array frame_audio_array(const DeckLink::CapturedFrame& frame) {
    const DeckLink::CapturedAudio& audio = frame.audio;
    const py::dtype dtype = audio.sample_bytes == 2 ? py::dtype::of<int16_t>() : py::dtype::of<int32_t>();
    const auto channels = static_cast<py::ssize_t>(audio.channels);
    const auto item = static_cast<py::ssize_t>(audio.sample_bytes == 2 ? 2 : 4);
    py::array array;
    if (!audio.samples || audio.sample_frames == 0 || channels == 0) {
        array = py::array(dtype, {py::ssize_t{0}, channels});
    } else {
        // The capsule holds one share of the samples; numpy holds the capsule.
        auto* share = new std::shared_ptr<const std::vector<uint8_t>>(audio.samples);
        py::capsule owner(share, [](void* p) { delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(p); });
        // Strides are in bytes: with 2 channels of 16-bit samples they are 4 and 2, so row 3,
        // channel 1 starts at byte 14.
        array = py::array(dtype, {static_cast<py::ssize_t>(audio.sample_frames), channels}, {channels * item, item},
                          (*share)->data(), owner);
    }
    // The vector is const and shared, so writing through numpy would change it for its other
    // holders.
    array.attr("flags").attr("writeable") = false;
    return array;
}

}  // namespace framelane::bind
