// repr() of the plain records (VideoSettings, OutputInfo, HdrStaticMetadata,
// CapturedFrame, DisplayModeInfo, DeviceCapabilities): the type's name and
// every field in the order the class declares it, as
//   VideoSettings(mode=DisplayMode.HD1080p25, format=PixelFormat.YUV10, width=1920, ...)
// A field is shown by its own repr, except that an enum member shows as
// Type.member (a code that is no member as Type(code)) and a byte buffer
// (CapturedFrame.data) as its length, <N bytes>, never its contents.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace framelane::bind {

std::string record_repr(const pybind11::object& record);

}  // namespace framelane::bind
