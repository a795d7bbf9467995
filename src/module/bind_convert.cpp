// Python registration of the 22 conversion functions, in their fixed order.
//
// Each function converts its arguments (numpy arrays with forced casting to
// the declared dtype), validates them and allocates its result with the
// interpreter lock held, then releases the lock only around the pixel loop.
// The loops themselves live in src/convert and know nothing of Python.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "convert/convert_args.h"
#include "convert/kernel_table.h"
#include "devices/video_vocabulary.h"
#include "module/bindings.h"

namespace framelane_bind {

namespace {

namespace cv = framelane::convert;
using DeckLink::Gamut;

template <class T>
using Arr = py::array_t<T, py::array::forcecast>;
template <class T>
using CArr = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Whether every sample of the image lies on a multiple of its size, so the
// kernels may read samples as T. A field of a packed structured array, a
// buffer taken at an odd offset or an odd row stride does not.
template <class T>
bool samples_aligned(const Arr<T>& arr) {
    const auto at = reinterpret_cast<uintptr_t>(arr.data());
    return at % alignof(T) == 0 && arr.strides(0) % static_cast<py::ssize_t>(alignof(T)) == 0 &&
           arr.strides(1) % static_cast<py::ssize_t>(alignof(T)) == 0;
}

// An encoder's R'G'B' image. Row and column strides are honoured as the array
// has them (crops, steps, reversed rows); when the three samples of a pixel
// are not adjacent elements (a channel-reversed or channel-strided view), or
// the samples do not lie on multiples of their size, the image is first
// copied to a new C-ordered array, held alive in `arr`.
template <class T>
cv::ImageIn<T> image_arg(Arr<T>& arr, int width, int height) {
    int64_t shape[3] = {0, 0, 0};
    const int ndim = static_cast<int>(arr.ndim());
    if (ndim == 3)
        for (int i = 0; i < 3; ++i) shape[i] = static_cast<int64_t>(arr.shape(i));
    cv::check_rgb_image(ndim, shape, width, height);
    if (arr.strides(2) != static_cast<py::ssize_t>(sizeof(T)) || !samples_aligned(arr))
        arr = Arr<T>::ensure(arr.attr("copy")());  // a new array: C order, aligned
    return {reinterpret_cast<const unsigned char*>(arr.data()), static_cast<int64_t>(arr.strides(0)),
            static_cast<int64_t>(arr.strides(1)), width, height};
}

// A decoder's packed buffer, checked against every byte the decoder reads.
// A buffer with a step or reversed is first copied contiguous, held in `arr`.
cv::PackedIn packed_arg(Arr<uint8_t>& arr, int width, int height, int row_bytes,
                        int64_t default_row_bytes, int64_t row_extent, const cv::PackedFormat& format) {
    cv::check_packed_dimensions(static_cast<int>(arr.ndim()), format);
    const int64_t rb = cv::effective_row_bytes(row_bytes, default_row_bytes);
    cv::check_packed_size(static_cast<int64_t>(arr.size()), width, height, rb, row_extent, format);
    if (arr.size() > 1 && arr.strides(0) != 1) arr = CArr<uint8_t>(arr);
    return {arr.data(), static_cast<int64_t>(arr.size()), rb, width, height};
}

// An encoder's result: height rows of row_bytes, allocated once, uninitialised.
py::array_t<uint8_t> packed_result(int height, int64_t row_bytes) {
    return py::array_t<uint8_t>(static_cast<py::ssize_t>(cv::packed_result_bytes(height, row_bytes)));
}

// A decoder's (height, width, 3) result; a negative size makes numpy's
// allocation raise, and that error propagates.
template <class T>
py::array_t<T> image_result(int height, int width, int channels = 3) {
    return py::array_t<T>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width),
                           static_cast<py::ssize_t>(channels)});
}

template <class T>
py::array_t<T> plane_result(int height, int width) {
    return py::array_t<T>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
}

template <class T>
py::dict planes_dict(const char* k0, py::array_t<T>& a, const char* k1, py::array_t<T>& b,
                     const char* k2, py::array_t<T>& c) {
    py::dict d;
    d[k0] = a;
    d[k1] = b;
    d[k2] = c;
    return d;
}

// Runs a pixel loop with the interpreter lock released. An image without
// pixels returns at once: its rows hold nothing to convert, however many.
template <class F>
void without_gil(int width, int height, F&& f) {
    if (width <= 0 || height <= 0) return;
    py::gil_scoped_release release;
    f();
}

cv::KernelOptions options(Gamut matrix, bool in_narrow, bool out_narrow) {
    return {cv::make_matrix(matrix), in_narrow, out_narrow};
}

void encode_2vuy_kernel(const cv::ImageIn<uint8_t>& img, const cv::KernelOptions& o, uint8_t* dst, int height) {
    cv::active_kernels().encode_2vuy_u8(img, o, dst, 0, height);
}
void encode_2vuy_kernel(const cv::ImageIn<uint16_t>& img, const cv::KernelOptions& o, uint8_t* dst, int height) {
    cv::active_kernels().encode_2vuy_u16(img, o, dst, 0, height);
}
void encode_2vuy_kernel(const cv::ImageIn<float>& img, const cv::KernelOptions& o, uint8_t* dst, int height) {
    cv::active_kernels().encode_2vuy_f32(img, o, dst, 0, height);
}

// ---------------------------------------------------------------------------
// Format-specific entry points.

py::array_t<uint8_t> rgb_to_bgra(Arr<uint8_t> rgb, int width, int height) {
    const auto img = image_arg(rgb, width, height);
    auto out = image_result<uint8_t>(height, width, 4);
    uint8_t* dst = out.mutable_data();
    without_gil(width, height, [&] { cv::active_kernels().rgb_to_bgra(img, {}, dst, 0, height); });
    return out;
}

// Encoders of one packed layout, from uint16 or float32 (or uint8) images.
template <class T, class Kernel>
py::array_t<uint8_t> encode(Arr<T>& rgb, int width, int height, int64_t (*row_size)(int), Kernel&& kernel) {
    const auto img = image_arg(rgb, width, height);
    auto out = packed_result(height, row_size(width));
    uint8_t* dst = out.mutable_data();
    without_gil(width, height, [&] { kernel(img, dst); });
    return out;
}

template <class Out, class Kernel>
py::array_t<Out> decode(Arr<uint8_t>& packed, int width, int height, int row_bytes,
                        int64_t default_row_bytes, int64_t row_extent, const cv::PackedFormat& format,
                        Kernel&& kernel) {
    const auto in = packed_arg(packed, width, height, row_bytes, default_row_bytes, row_extent, format);
    auto out = image_result<Out>(height, width);
    Out* dst = out.mutable_data();
    without_gil(width, height, [&] { kernel(in, dst); });
    return out;
}

template <class Plane, class Kernel>
py::dict unpack(Arr<uint8_t>& packed, int width, int height, int row_bytes, int64_t default_row_bytes,
                int64_t row_extent, const cv::PackedFormat& format, const char* k0, const char* k1,
                const char* k2, Kernel&& kernel) {
    const auto in = packed_arg(packed, width, height, row_bytes, default_row_bytes, row_extent, format);
    auto a = plane_result<Plane>(height, width);
    auto b = plane_result<Plane>(height, width);
    auto c = plane_result<Plane>(height, width);
    Plane *pa = a.mutable_data(), *pb = b.mutable_data(), *pc = c.mutable_data();
    without_gil(width, height, [&] { kernel(in, pa, pb, pc); });
    return planes_dict(k0, a, k1, b, k2, c);
}

}  // namespace

void register_converters(py::module_& m) {
    using py::arg;
    cv::choose_kernels_at_import();
    const auto rec709 = Gamut::Rec709;

    m.def("rgb_to_bgra", &rgb_to_bgra, "Convert RGB numpy array to BGRA format", arg("rgb_array"),
          arg("width"), arg("height"));

    // --- v210 encoders
    m.def(
        "rgb_uint16_to_yuv10",
        [](Arr<uint16_t> rgb, int width, int height, Gamut matrix, bool in_narrow, bool out_narrow) {
            return encode(rgb, width, height, cv::v210_packed_row_bytes, [&](const auto& img, uint8_t* dst) {
                cv::active_kernels().encode_v210_u16(img, options(matrix, in_narrow, out_narrow), dst, 0, height);
            });
        },
        "Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format", arg("rgb_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = false,
        arg("output_narrow_range") = true);
    m.def(
        "rgb_float_to_yuv10",
        [](Arr<float> rgb, int width, int height, Gamut matrix, bool out_narrow) {
            return encode(rgb, width, height, cv::v210_packed_row_bytes, [&](const auto& img, uint8_t* dst) {
                cv::active_kernels().encode_v210_f32(img, options(matrix, false, out_narrow), dst, 0, height);
            });
        },
        "Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format", arg("rgb_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("output_narrow_range") = true);

    // --- R10l encoders
    m.def(
        "rgb_uint16_to_rgb10",
        [](Arr<uint16_t> rgb, int width, int height, bool in_narrow, bool out_narrow) {
            return encode(rgb, width, height, cv::rgb10_row_bytes, [&](const auto& img, uint8_t* dst) {
                cv::active_kernels().encode_r10l_u16(img, options(Gamut::Rec709, in_narrow, out_narrow), dst, 0, height);
            });
        },
        "Convert R'G'B' uint16 numpy array to 10-bit R'G'B' r210 format", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = true, arg("output_narrow_range") = true);
    m.def(
        "rgb_float_to_rgb10",
        [](Arr<float> rgb, int width, int height, bool out_narrow) {
            return encode(rgb, width, height, cv::rgb10_row_bytes,
                          [&](const auto& img, uint8_t* dst) { cv::active_kernels().encode_r10l_f32(img, options(Gamut::Rec709, false, out_narrow), dst, 0, height); });
        },
        "Convert R'G'B' float numpy array to 10-bit R'G'B' r210 format", arg("rgb_array"), arg("width"),
        arg("height"), arg("output_narrow_range") = true);

    // --- R12L encoders
    m.def(
        "rgb_uint16_to_rgb12",
        [](Arr<uint16_t> rgb, int width, int height, bool in_narrow, bool out_narrow) {
            return encode(rgb, width, height, cv::rgb12_row_bytes, [&](const auto& img, uint8_t* dst) {
                cv::active_kernels().encode_r12l_u16(img, options(Gamut::Rec709, in_narrow, out_narrow), dst, 0, height);
            });
        },
        "Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = false, arg("output_narrow_range") = false);
    m.def(
        "rgb_float_to_rgb12",
        [](Arr<float> rgb, int width, int height, bool out_narrow) {
            return encode(rgb, width, height, cv::rgb12_row_bytes,
                          [&](const auto& img, uint8_t* dst) { cv::active_kernels().encode_r12l_f32(img, options(Gamut::Rec709, false, out_narrow), dst, 0, height); });
        },
        "Convert R'G'B' float numpy array to 12-bit R'G'B' format", arg("rgb_array"), arg("width"),
        arg("height"), arg("output_narrow_range") = false);

    // --- v210 decoders and unpacker
    m.def(
        "yuv10_to_rgb_uint16",
        [](Arr<uint8_t> yuv, int width, int height, Gamut matrix, bool in_narrow, bool out_narrow,
           int row_bytes) {
            return decode<uint16_t>(yuv, width, height, row_bytes, cv::v210_default_row_bytes(width),
                                    cv::v210_row_extent(width), cv::kV210Format,
                                    [&](const cv::PackedIn& in, uint16_t* dst) {
                                        cv::active_kernels().decode_v210_u16(in, options(matrix, in_narrow, out_narrow), dst, 0, height);
                                    });
        },
        "Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array", arg("yuv_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = true,
        arg("output_narrow_range") = false, arg("row_bytes") = -1);
    m.def(
        "yuv10_to_rgb_float",
        [](Arr<uint8_t> yuv, int width, int height, Gamut matrix, bool in_narrow, int row_bytes) {
            return decode<float>(yuv, width, height, row_bytes, cv::v210_default_row_bytes(width),
                                 cv::v210_row_extent(width), cv::kV210Format,
                                 [&](const cv::PackedIn& in, float* dst) {
                                     cv::active_kernels().decode_v210_f32(in, options(matrix, in_narrow, false), dst, 0, height);
                                 });
        },
        "Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array", arg("yuv_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = true, arg("row_bytes") = -1);
    m.def(
        "unpack_v210",
        [](Arr<uint8_t> yuv, int width, int height, int row_bytes) {
            return unpack<uint16_t>(yuv, width, height, row_bytes, cv::v210_default_row_bytes(width),
                                    cv::v210_row_extent(width), cv::kV210Format, "y", "cb", "cr",
                                    [](const cv::PackedIn& in, uint16_t* a, uint16_t* b, uint16_t* c) {
                                        cv::active_kernels().unpack_v210(in, a, b, c, 0, in.height);
                                    });
        },
        "Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        arg("yuv_array"), arg("width"), arg("height"), arg("row_bytes") = -1);

    // --- 2vuy
    m.def(
        "yuv8_to_rgb_uint16",
        [](Arr<uint8_t> yuv, int width, int height, Gamut matrix, bool in_narrow, bool out_narrow,
           int row_bytes) {
            return decode<uint16_t>(yuv, width, height, row_bytes, cv::yuv8_row_bytes(width),
                                    cv::yuv8_row_extent(width), cv::k2vuyFormat,
                                    [&](const cv::PackedIn& in, uint16_t* dst) {
                                        cv::active_kernels().decode_2vuy_u16(in, options(matrix, in_narrow, out_narrow), dst, 0, height);
                                    });
        },
        "Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array", arg("yuv_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = true,
        arg("output_narrow_range") = false, arg("row_bytes") = -1);
    m.def(
        "yuv8_to_rgb_float",
        [](Arr<uint8_t> yuv, int width, int height, Gamut matrix, bool in_narrow, int row_bytes) {
            return decode<float>(yuv, width, height, row_bytes, cv::yuv8_row_bytes(width),
                                 cv::yuv8_row_extent(width), cv::k2vuyFormat,
                                 [&](const cv::PackedIn& in, float* dst) {
                                     cv::active_kernels().decode_2vuy_f32(in, options(matrix, in_narrow, false), dst, 0, height);
                                 });
        },
        "Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array", arg("yuv_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = true, arg("row_bytes") = -1);
    m.def(
        "rgb_uint8_to_yuv8",
        [](Arr<uint8_t> rgb, int width, int height, Gamut matrix, bool in_narrow, bool out_narrow) {
            return encode(rgb, width, height, cv::yuv8_row_bytes, [&](const auto& img, uint8_t* dst) {
                encode_2vuy_kernel(img, options(matrix, in_narrow, out_narrow), dst, height);
            });
        },
        "Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format", arg("rgb_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = false,
        arg("output_narrow_range") = true);
    m.def(
        "rgb_uint16_to_yuv8",
        [](Arr<uint16_t> rgb, int width, int height, Gamut matrix, bool in_narrow, bool out_narrow) {
            return encode(rgb, width, height, cv::yuv8_row_bytes, [&](const auto& img, uint8_t* dst) {
                encode_2vuy_kernel(img, options(matrix, in_narrow, out_narrow), dst, height);
            });
        },
        "Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format", arg("rgb_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("input_narrow_range") = false,
        arg("output_narrow_range") = true);
    m.def(
        "rgb_float_to_yuv8",
        [](Arr<float> rgb, int width, int height, Gamut matrix, bool out_narrow) {
            return encode(rgb, width, height, cv::yuv8_row_bytes, [&](const auto& img, uint8_t* dst) {
                encode_2vuy_kernel(img, options(matrix, false, out_narrow), dst, height);
            });
        },
        "Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format", arg("rgb_array"), arg("width"),
        arg("height"), arg("matrix") = rec709, arg("output_narrow_range") = true);
    m.def(
        "unpack_2vuy",
        [](Arr<uint8_t> yuv, int width, int height, int row_bytes) {
            return unpack<uint8_t>(yuv, width, height, row_bytes, cv::yuv8_row_bytes(width),
                                   cv::yuv8_row_extent(width), cv::k2vuyFormat, "y", "cb", "cr",
                                   [](const cv::PackedIn& in, uint8_t* a, uint8_t* b, uint8_t* c) {
                                       cv::active_kernels().unpack_2vuy(in, a, b, c, 0, in.height);
                                   });
        },
        "Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        arg("yuv_array"), arg("width"), arg("height"), arg("row_bytes") = -1);

    // --- R10l readers
    m.def(
        "rgb10_to_uint16",
        [](Arr<uint8_t> packed, int width, int height, bool in_narrow, bool out_narrow, int row_bytes) {
            return decode<uint16_t>(packed, width, height, row_bytes, cv::rgb10_row_bytes(width),
                                    cv::r10l_row_extent(width), cv::kRgb10Format,
                                    [&](const cv::PackedIn& in, uint16_t* dst) {
                                        cv::active_kernels().decode_r10l_u16(in, options(Gamut::Rec709, in_narrow, out_narrow), dst, 0, height);
                                    });
        },
        "Convert 10-bit R'G'B' (R10l) format to R'G'B' uint16 numpy array", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = true, arg("output_narrow_range") = false,
        arg("row_bytes") = -1);
    m.def(
        "rgb10_to_float",
        [](Arr<uint8_t> packed, int width, int height, bool in_narrow, int row_bytes) {
            return decode<float>(packed, width, height, row_bytes, cv::rgb10_row_bytes(width),
                                 cv::r10l_row_extent(width), cv::kRgb10Format,
                                 [&](const cv::PackedIn& in, float* dst) { cv::active_kernels().decode_r10l_f32(in, options(Gamut::Rec709, in_narrow, false), dst, 0, height); });
        },
        "Convert 10-bit R'G'B' (R10l) format to R'G'B' float numpy array", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = true, arg("row_bytes") = -1);
    m.def(
        "unpack_rgb10",
        [](Arr<uint8_t> packed, int width, int height, int row_bytes) {
            return unpack<uint16_t>(packed, width, height, row_bytes, cv::rgb10_row_bytes(width),
                                    cv::r10l_row_extent(width), cv::kRgb10Format, "r", "g", "b",
                                    [](const cv::PackedIn& in, uint16_t* a, uint16_t* b, uint16_t* c) {
                                        cv::active_kernels().unpack_r10l(in, a, b, c, 0, in.height);
                                    });
        },
        "Unpack 10-bit R'G'B' (R10l) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        arg("rgb_array"), arg("width"), arg("height"), arg("row_bytes") = -1);

    // --- R12L readers
    m.def(
        "rgb12_to_uint16",
        [](Arr<uint8_t> packed, int width, int height, bool in_narrow, bool out_narrow, int row_bytes) {
            return decode<uint16_t>(packed, width, height, row_bytes, cv::rgb12_row_bytes(width),
                                    cv::r12l_row_extent(width), cv::kRgb12Format,
                                    [&](const cv::PackedIn& in, uint16_t* dst) {
                                        cv::active_kernels().decode_r12l_u16(in, options(Gamut::Rec709, in_narrow, out_narrow), dst, 0, height);
                                    });
        },
        "Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = false, arg("output_narrow_range") = false,
        arg("row_bytes") = -1);
    m.def(
        "rgb12_to_float",
        [](Arr<uint8_t> packed, int width, int height, bool in_narrow, int row_bytes) {
            return decode<float>(packed, width, height, row_bytes, cv::rgb12_row_bytes(width),
                                 cv::r12l_row_extent(width), cv::kRgb12Format,
                                 [&](const cv::PackedIn& in, float* dst) { cv::active_kernels().decode_r12l_f32(in, options(Gamut::Rec709, in_narrow, false), dst, 0, height); });
        },
        "Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array", arg("rgb_array"), arg("width"),
        arg("height"), arg("input_narrow_range") = false, arg("row_bytes") = -1);
    m.def(
        "unpack_rgb12",
        [](Arr<uint8_t> packed, int width, int height, int row_bytes) {
            return unpack<uint16_t>(packed, width, height, row_bytes, cv::rgb12_row_bytes(width),
                                    cv::r12l_row_extent(width), cv::kRgb12Format, "r", "g", "b",
                                    [](const cv::PackedIn& in, uint16_t* a, uint16_t* b, uint16_t* c) {
                                        cv::active_kernels().unpack_r12l(in, a, b, c, 0, in.height);
                                    });
        },
        "Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        arg("rgb_array"), arg("width"), arg("height"), arg("row_bytes") = -1);
}

void register_conversion_settings(py::module_& m) {
    m.def(
        "conversion_kernels", [] { return std::string(cv::active_kernels().name); },
        "Name of the conversion kernel table in use: 'avx2' or 'baseline' (FRAMELANE_KERNELS=baseline forces it)");
    // For tests that compare every table in one process.
    m.def("_conversion_kernel_tables", [] {
        py::list names;
        for (const cv::KernelTable* t : cv::runnable_kernel_tables()) names.append(t->name);
        return names;
    });
    m.def(
        "_use_conversion_kernels",
        [](const std::string& name) {
            if (!cv::use_kernel_table(name))
                throw py::value_error("no conversion kernel table '" + name + "' runs on this CPU");
        },
        py::arg("name"));
}

}  // namespace framelane_bind
