// Python registration of the 22 conversion functions, in their fixed order,
// of the converters' settings, and of the six readers of the big-endian
// R'G'B' capture formats.
//
// Each function converts its arguments (numpy arrays with forced casting to
// the declared dtype), validates them and allocates its result with the
// interpreter lock held, then releases the lock for the whole pixel loop,
// which runs in bands of rows on the conversion threads. The loops live in
// src/convert and know nothing of Python.
//
// The converters fall into four shapes (encoders, decoders, unpackers and
// rgb_to_bgra); every registration below is one row naming its format, its
// kernel, and the arguments its Python signature takes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert/conversion_pool.h"
#include "convert/kernel_table.h"
#include "convert/packed_format.h"
#include "module/bindings.h"
#include "module/packed_bytes_argument.h"
#include "vocabulary/video_vocabulary.h"

namespace framelane::bind {

namespace {

namespace cv = framelane::convert;
using DeckLink::Gamut;
using py::arg;

template <class T>
using Arr = py::array_t<T, py::array::forcecast>;
template <class T>
using CArr = py::array_t<T, py::array::c_style | py::array::forcecast>;

// ---------------------------------------------------------------------------
// Arguments.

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

// A reader's packed buffer, checked against every byte the reader reads. A
// buffer with a step or reversed is first copied contiguous, held in `arr`.
cv::PackedIn packed_arg(Arr<uint8_t>& arr, int width, int height, int row_bytes, const cv::PackedFormat& format) {
    const int64_t rb = cv::check_packed_buffer(format, static_cast<int>(arr.ndim()), static_cast<int64_t>(arr.size()),
                                               width, height, row_bytes);
    if (arr.size() > 1 && arr.strides(0) != 1) arr = CArr<uint8_t>(arr);
    return {arr.data(), static_cast<int64_t>(arr.size()), rb, width, height};
}

cv::KernelOptions options(Gamut matrix, bool in_narrow, bool out_narrow) {
    return {cv::make_matrix(matrix), in_narrow, out_narrow};
}

// ---------------------------------------------------------------------------
// Results: new arrays, or the caller's own through `out=`.

using Shape = std::vector<py::ssize_t>;

template <class T>
const char* dtype_name() {
    if constexpr (std::is_same_v<T, uint8_t>)
        return "uint8";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "uint16";
    else
        return "float32";
}

std::string shape_text(const Shape& shape) {
    std::string s = "(";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + (shape.size() == 1 ? ",)" : ")");
}

// The bytes an array's elements occupy, [first, second); empty for no elements.
std::pair<uintptr_t, uintptr_t> byte_span(const py::array& a) {
    if (a.size() == 0) return {0, 0};
    uintptr_t lo = reinterpret_cast<uintptr_t>(a.data()), hi = lo;
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        const py::ssize_t reach = a.strides(i) * (a.shape(i) - 1);
        if (reach < 0)
            lo -= static_cast<uintptr_t>(-reach);
        else
            hi += static_cast<uintptr_t>(reach);
    }
    return {lo, hi + static_cast<uintptr_t>(a.itemsize())};
}

bool overlap(const py::array& a, const py::array& b) {
    const auto x = byte_span(a), y = byte_span(b);
    return x.first < x.second && y.first < y.second && x.first < y.second && y.first < x.second;
}

// Whether `out` is an array the kernels can fill in place: exactly the dtype
// and shape of the result, C-contiguous, aligned and writeable.
template <class T>
bool fits_result(const py::handle& out, const Shape& shape) {
    if (!py::isinstance<py::array_t<T, py::array::c_style>>(out)) return false;
    const auto a = py::reinterpret_borrow<py::array>(out);
    if (!a.writeable() || !(a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) return false;
    if (a.ndim() != static_cast<py::ssize_t>(shape.size())) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (a.shape(static_cast<py::ssize_t>(i)) != shape[i]) return false;
    return true;
}

// The result array: a new one, or `out` when given (checked: it must fit the
// result exactly, and must not share memory with the array being read, which
// the kernels read while they write).
template <class T>
py::array_t<T> result_array(const py::object& out, const Shape& shape, const py::array& input) {
    if (out.is_none()) return py::array_t<T>(shape);
    if (!fits_result<T>(out, shape))
        throw py::value_error(std::string("out must be a writeable, aligned, C-contiguous ") + dtype_name<T>() +
                              " array of shape " + shape_text(shape));
    auto a = py::reinterpret_borrow<py::array_t<T>>(out);
    if (overlap(a, input)) throw py::value_error("out must not share memory with the input array");
    return a;
}

// An unpacker's three planes: new ones, or the arrays of `out`, a dict
// holding exactly the format's three keys.
template <class Plane>
std::array<py::array_t<Plane>, 3> plane_results(const py::object& out, const cv::PackedFormat& f, int width, int height,
                                                const py::array& input) {
    const Shape shape{height, width};
    if (out.is_none()) return {py::array_t<Plane>(shape), py::array_t<Plane>(shape), py::array_t<Plane>(shape)};
    bool fits = py::isinstance<py::dict>(out) && py::len(out) == 3;
    const auto d = fits ? py::reinterpret_borrow<py::dict>(out) : py::dict();
    for (const char* key : f.plane_keys) fits = fits && d.contains(key) && fits_result<Plane>(d[key], shape);
    if (!fits)
        throw py::value_error(std::string("out must be a dict of three writeable, aligned, C-contiguous ") +
                              dtype_name<Plane>() + " arrays of shape " + shape_text(shape) + " under the keys '" +
                              f.plane_keys[0] + "', '" + f.plane_keys[1] + "', '" + f.plane_keys[2] + "'");
    std::array<py::array_t<Plane>, 3> planes = {py::reinterpret_borrow<py::array_t<Plane>>(d[f.plane_keys[0]]),
                                                py::reinterpret_borrow<py::array_t<Plane>>(d[f.plane_keys[1]]),
                                                py::reinterpret_borrow<py::array_t<Plane>>(d[f.plane_keys[2]])};
    for (int i = 0; i < 3; ++i)
        if (overlap(planes[i], input) || overlap(planes[i], planes[(i + 1) % 3]))
            throw py::value_error("out's planes must not share memory with each other or with the input array");
    return planes;
}

// ---------------------------------------------------------------------------
// Running a kernel.

// A band of rows carries at least this many pixels, so that waking a thread
// costs little beside the band's work; smaller images convert on the calling
// thread.
constexpr int kMinBandPixels = 1 << 15;

// Conversions running without the interpreter lock, and whether the
// interpreter is exiting. Once it finalises, CPython ends any thread that
// takes the lock again, and ending it inside a C++ destructor aborts the
// process; so at exit (before finalising) the interpreter waits for the
// conversions in flight, and later ones keep the lock. Plain atomics, no
// mutex: nothing here can be held by a thread that a fork leaves behind.
std::atomic<int> g_without_lock{0};
std::atomic<bool> g_exiting{false};

// Runs a kernel over all rows with the interpreter lock released for the
// whole conversion. An image without pixels returns at once: its rows hold
// nothing to convert, however many.
template <class Band>
void convert_rows(int width, int height, const Band& band) {
    if (width <= 0 || height <= 0) return;
    g_without_lock.fetch_add(1);
    if (g_exiting.load()) {
        g_without_lock.fetch_sub(1);
        band(0, height);
        return;
    }
    {
        py::gil_scoped_release release;
        cv::run_row_bands(height, std::max(1, kMinBandPixels / width), band);
    }
    g_without_lock.fetch_sub(1);  // with the lock taken again
}

// At interpreter exit: later conversions keep the lock; wait for those in
// flight to take it back, then join the worker threads.
void close_conversions_at_exit() {
    g_exiting.store(true);
    py::gil_scoped_release release;
    while (g_without_lock.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cv::shutdown_conversion_pool();
}

// ---------------------------------------------------------------------------
// The four shapes of converter.

// Large results may be streamed past the caches only into the caller's own
// arrays (out=); see KernelOptions::may_stream.
cv::KernelOptions with_stream_choice(cv::KernelOptions opt, const py::object& out) {
    opt.may_stream = !out.is_none();
    return opt;
}

template <class T>
py::array_t<uint8_t> encode(const cv::PackedFormat& format, cv::EncodeKernel<T> cv::KernelTable::* kernel, Arr<T>& rgb,
                            int width, int height, const cv::KernelOptions& opt, const py::object& out) {
    const auto img = image_arg(rgb, width, height);
    auto result = result_array<uint8_t>(
        out, {static_cast<py::ssize_t>(cv::packed_result_bytes(height, format.encoded_row_bytes(width)))}, rgb);
    uint8_t* dst = result.mutable_data();
    const auto run = cv::active_kernels().*kernel;
    const cv::KernelOptions o = with_stream_choice(opt, out);
    convert_rows(width, height, [&](int y0, int y1) { run(img, o, dst, y0, y1); });
    return result;
}

// A decoder's (height, width, 3) result; a negative size makes numpy's
// allocation raise, and that error propagates.
template <class Out>
py::array_t<Out> decode(const cv::PackedFormat& format, cv::DecodeKernel<Out> cv::KernelTable::* kernel,
                        Arr<uint8_t>& packed, int width, int height, int row_bytes, const cv::KernelOptions& opt,
                        const py::object& out) {
    const auto in = packed_arg(packed, width, height, row_bytes, format);
    auto result = result_array<Out>(out, {height, width, 3}, packed);
    Out* dst = result.mutable_data();
    const auto run = cv::active_kernels().*kernel;
    const cv::KernelOptions o = with_stream_choice(opt, out);
    convert_rows(width, height, [&](int y0, int y1) { run(in, o, dst, y0, y1); });
    return result;
}

template <class Plane>
py::dict unpack(const cv::PackedFormat& format, cv::UnpackKernel<Plane> cv::KernelTable::* kernel, Arr<uint8_t>& packed,
                int width, int height, int row_bytes, const py::object& out) {
    const auto in = packed_arg(packed, width, height, row_bytes, format);
    auto planes = plane_results<Plane>(out, format, width, height, packed);
    Plane* p[3] = {planes[0].mutable_data(), planes[1].mutable_data(), planes[2].mutable_data()};
    const auto run = cv::active_kernels().*kernel;
    const cv::KernelOptions o = with_stream_choice(cv::KernelOptions{}, out);
    convert_rows(width, height, [&](int y0, int y1) { run(in, o, p[0], p[1], p[2], y0, y1); });
    if (!out.is_none()) return py::reinterpret_borrow<py::dict>(out);
    py::dict d;
    for (int i = 0; i < 3; ++i) d[format.plane_keys[i]] = planes[i];
    return d;
}

py::array_t<uint8_t> rgb_to_bgra(Arr<uint8_t> rgb, int width, int height, const py::object& out) {
    const auto img = image_arg(rgb, width, height);
    auto result = result_array<uint8_t>(out, {height, width, 4}, rgb);
    uint8_t* dst = result.mutable_data();
    const auto run = cv::active_kernels().rgb_to_bgra;
    const cv::KernelOptions none{};
    convert_rows(width, height, [&](int y0, int y1) { run(img, none, dst, y0, y1); });
    return result;
}

// ---------------------------------------------------------------------------
// Registration rows. `Args` says which of matrix, input_narrow_range and
// output_narrow_range the Python signature takes (in that order, after the
// image and its size); the defaults follow.

enum Args : unsigned { kMatrix = 1, kInRange = 2, kOutRange = 4 };

// Every converter takes the keyword-only `out=`: None for a new result.
py::arg_v out_arg() { return arg("out") = py::none(); }

template <class T, unsigned A>
void def_encoder(py::module_& m, const char* name, const char* doc, const cv::PackedFormat& f,
                 cv::EncodeKernel<T> cv::KernelTable::* k, bool in_default, bool out_default) {
    const auto d = arg("matrix") = Gamut::Rec709;
    if constexpr (A == (kMatrix | kInRange | kOutRange)) {
        m.def(
            name,
            [&f, k](Arr<T> rgb, int w, int h, Gamut mx, bool in, bool on, py::object out) {
                return encode(f, k, rgb, w, h, options(mx, in, on), out);
            },
            doc, arg("rgb_array"), arg("width"), arg("height"), d, arg("input_narrow_range") = in_default,
            arg("output_narrow_range") = out_default, py::kw_only(), out_arg());
    } else if constexpr (A == (kMatrix | kOutRange)) {
        m.def(
            name,
            [&f, k](Arr<T> rgb, int w, int h, Gamut mx, bool on, py::object out) {
                return encode(f, k, rgb, w, h, options(mx, false, on), out);
            },
            doc, arg("rgb_array"), arg("width"), arg("height"), d, arg("output_narrow_range") = out_default,
            py::kw_only(), out_arg());
    } else if constexpr (A == (kInRange | kOutRange)) {
        m.def(
            name,
            [&f, k](Arr<T> rgb, int w, int h, bool in, bool on, py::object out) {
                return encode(f, k, rgb, w, h, options(Gamut::Rec709, in, on), out);
            },
            doc, arg("rgb_array"), arg("width"), arg("height"), arg("input_narrow_range") = in_default,
            arg("output_narrow_range") = out_default, py::kw_only(), out_arg());
    } else {
        static_assert(A == kOutRange);
        m.def(
            name,
            [&f, k](Arr<T> rgb, int w, int h, bool on, py::object out) {
                return encode(f, k, rgb, w, h, options(Gamut::Rec709, false, on), out);
            },
            doc, arg("rgb_array"), arg("width"), arg("height"), arg("output_narrow_range") = out_default, py::kw_only(),
            out_arg());
    }
}

// Decoders always take input_narrow_range and row_bytes (last).
template <class Out, unsigned A>
void def_decoder(py::module_& m, const char* name, const char* doc, const char* packed_name, const cv::PackedFormat& f,
                 cv::DecodeKernel<Out> cv::KernelTable::* k, bool in_default, bool out_default = false) {
    const auto d = arg("matrix") = Gamut::Rec709;
    const auto packed = arg(packed_name);
    const auto rb = arg("row_bytes") = -1;
    if constexpr (A == (kMatrix | kInRange | kOutRange)) {
        m.def(
            name,
            [&f, k, name](const py::object& packed_value, int w, int h, Gamut mx, bool in, bool on, int row_bytes,
                          py::object out) {
                Arr<uint8_t> p = packed_bytes_argument<py::array::forcecast>(packed_value, name);
                return decode(f, k, p, w, h, row_bytes, options(mx, in, on), out);
            },
            doc, packed, arg("width"), arg("height"), d, arg("input_narrow_range") = in_default,
            arg("output_narrow_range") = out_default, rb, py::kw_only(), out_arg());
    } else if constexpr (A == (kMatrix | kInRange)) {
        m.def(
            name,
            [&f, k, name](const py::object& packed_value, int w, int h, Gamut mx, bool in, int row_bytes,
                          py::object out) {
                Arr<uint8_t> p = packed_bytes_argument<py::array::forcecast>(packed_value, name);
                return decode(f, k, p, w, h, row_bytes, options(mx, in, false), out);
            },
            doc, packed, arg("width"), arg("height"), d, arg("input_narrow_range") = in_default, rb, py::kw_only(),
            out_arg());
    } else if constexpr (A == (kInRange | kOutRange)) {
        m.def(
            name,
            [&f, k, name](const py::object& packed_value, int w, int h, bool in, bool on, int row_bytes,
                          py::object out) {
                Arr<uint8_t> p = packed_bytes_argument<py::array::forcecast>(packed_value, name);
                return decode(f, k, p, w, h, row_bytes, options(Gamut::Rec709, in, on), out);
            },
            doc, packed, arg("width"), arg("height"), arg("input_narrow_range") = in_default,
            arg("output_narrow_range") = out_default, rb, py::kw_only(), out_arg());
    } else {
        static_assert(A == kInRange);
        m.def(
            name,
            [&f, k, name](const py::object& packed_value, int w, int h, bool in, int row_bytes, py::object out) {
                Arr<uint8_t> p = packed_bytes_argument<py::array::forcecast>(packed_value, name);
                return decode(f, k, p, w, h, row_bytes, options(Gamut::Rec709, in, false), out);
            },
            doc, packed, arg("width"), arg("height"), arg("input_narrow_range") = in_default, rb, py::kw_only(),
            out_arg());
    }
}

template <class Plane>
void def_unpacker(py::module_& m, const char* name, const char* doc, const char* packed_name, const cv::PackedFormat& f,
                  cv::UnpackKernel<Plane> cv::KernelTable::* k) {
    m.def(
        name,
        [&f, k, name](const py::object& packed_value, int w, int h, int row_bytes, py::object out) {
            Arr<uint8_t> p = packed_bytes_argument<py::array::forcecast>(packed_value, name);
            return unpack(f, k, p, w, h, row_bytes, out);
        },
        doc, arg(packed_name), arg("width"), arg("height"), arg("row_bytes") = -1, py::kw_only(), out_arg());
}

}  // namespace

void register_converters(py::module_& m) {
    using T = cv::KernelTable;
    const auto& v210 = cv::kV210Format;
    const auto& vuy = cv::k2vuyFormat;
    const auto& r10 = cv::kRgb10Format;
    const auto& r12 = cv::kRgb12Format;
    constexpr unsigned MIO = kMatrix | kInRange | kOutRange, MO = kMatrix | kOutRange, IO = kInRange | kOutRange,
                       MI = kMatrix | kInRange, O = kOutRange, I = kInRange;
    cv::choose_kernels_at_import();

    m.def("rgb_to_bgra", &rgb_to_bgra, "Convert RGB numpy array to BGRA format", arg("rgb_array"), arg("width"),
          arg("height"), py::kw_only(), out_arg());

    def_encoder<uint16_t, MIO>(m, "rgb_uint16_to_yuv10",
                               "Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format", v210,
                               &T::encode_v210_u16, false, true);
    def_encoder<float, MO>(m, "rgb_float_to_yuv10", "Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format",
                           v210, &T::encode_v210_f32, false, true);
    def_encoder<uint16_t, IO>(m, "rgb_uint16_to_rgb10",
                              "Convert R'G'B' uint16 numpy array to 10-bit R'G'B' r210 format", r10,
                              &T::encode_r10l_u16, true, true);
    def_encoder<float, O>(m, "rgb_float_to_rgb10", "Convert R'G'B' float numpy array to 10-bit R'G'B' r210 format", r10,
                          &T::encode_r10l_f32, false, true);
    def_encoder<uint16_t, IO>(m, "rgb_uint16_to_rgb12", "Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format",
                              r12, &T::encode_r12l_u16, false, false);
    def_encoder<float, O>(m, "rgb_float_to_rgb12", "Convert R'G'B' float numpy array to 12-bit R'G'B' format", r12,
                          &T::encode_r12l_f32, false, false);

    def_decoder<uint16_t, MIO>(m, "yuv10_to_rgb_uint16",
                               "Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array", "yuv_array", v210,
                               &T::decode_v210_u16, true, false);
    def_decoder<float, MI>(m, "yuv10_to_rgb_float", "Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array",
                           "yuv_array", v210, &T::decode_v210_f32, true);
    def_unpacker<uint16_t>(
        m, "unpack_v210",
        "Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        "yuv_array", v210, &T::unpack_v210);

    def_decoder<uint16_t, MIO>(m, "yuv8_to_rgb_uint16", "Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array",
                               "yuv_array", vuy, &T::decode_2vuy_u16, true, false);
    def_decoder<float, MI>(m, "yuv8_to_rgb_float", "Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array",
                           "yuv_array", vuy, &T::decode_2vuy_f32, true);
    def_encoder<uint8_t, MIO>(m, "rgb_uint8_to_yuv8", "Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format",
                              vuy, &T::encode_2vuy_u8, false, true);
    def_encoder<uint16_t, MIO>(m, "rgb_uint16_to_yuv8", "Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format",
                               vuy, &T::encode_2vuy_u16, false, true);
    def_encoder<float, MO>(m, "rgb_float_to_yuv8", "Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format", vuy,
                           &T::encode_2vuy_f32, false, true);
    def_unpacker<uint8_t>(
        m, "unpack_2vuy",
        "Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        "yuv_array", vuy, &T::unpack_2vuy);

    def_decoder<uint16_t, IO>(m, "rgb10_to_uint16", "Convert 10-bit R'G'B' (R10l) format to R'G'B' uint16 numpy array",
                              "rgb_array", r10, &T::decode_r10l_u16, true, false);
    def_decoder<float, I>(m, "rgb10_to_float", "Convert 10-bit R'G'B' (R10l) format to R'G'B' float numpy array",
                          "rgb_array", r10, &T::decode_r10l_f32, true);
    def_unpacker<uint16_t>(
        m, "unpack_rgb10",
        "Unpack 10-bit R'G'B' (R10l) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array", r10, &T::unpack_r10l);

    def_decoder<uint16_t, IO>(m, "rgb12_to_uint16", "Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array",
                              "rgb_array", r12, &T::decode_r12l_u16, false, false);
    def_decoder<float, I>(m, "rgb12_to_float", "Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array",
                          "rgb_array", r12, &T::decode_r12l_f32, false);
    def_unpacker<uint16_t>(
        m, "unpack_rgb12",
        "Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array", r12, &T::unpack_r12l);
}

void register_big_endian_readers(py::module_& m) {
    using T = cv::KernelTable;
    const auto& r210 = cv::kR210Format;
    const auto& r12b = cv::kR12BFormat;
    constexpr unsigned IO = kInRange | kOutRange, I = kInRange;

    // The same arguments and defaults as the R10l readers.
    def_decoder<uint16_t, IO>(m, "r210_to_uint16",
                              "Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' uint16 numpy array",
                              "rgb_array", r210, &T::decode_r210_u16, true, false);
    def_decoder<float, I>(m, "r210_to_float",
                          "Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' float numpy array", "rgb_array",
                          r210, &T::decode_r210_f32, true);
    def_unpacker<uint16_t>(m, "unpack_r210",
                           "Unpack 10-bit R'G'B' r210 (big-endian) format to separate R', G', B' arrays (returns dict "
                           "with 'r', 'g', 'b' keys)",
                           "rgb_array", r210, &T::unpack_r210);

    // The same arguments and defaults as the R12L readers.
    def_decoder<uint16_t, IO>(m, "r12b_to_uint16",
                              "Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' uint16 numpy array",
                              "rgb_array", r12b, &T::decode_r12b_u16, false, false);
    def_decoder<float, I>(m, "r12b_to_float",
                          "Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' float numpy array", "rgb_array",
                          r12b, &T::decode_r12b_f32, false);
    def_unpacker<uint16_t>(m, "unpack_r12b",
                           "Unpack 12-bit R'G'B' R12B (big-endian) format to separate R', G', B' arrays (returns dict "
                           "with 'r', 'g', 'b' keys)",
                           "rgb_array", r12b, &T::unpack_r12b);
}

void register_conversion_settings(py::module_& m) {
    m.def(
        "conversion_kernels", [] { return std::string(cv::active_kernels().name); },
        "Name of the conversion kernel table in use: 'avx2' or 'baseline' (FRAMELANE_KERNELS=baseline forces it)");
    m.def(
        "set_conversion_threads",
        [](const py::object& n) {
            // Any Python integer (or object with __index__) is judged by its
            // value; a float or anything else is a TypeError.
            const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(n.ptr()));
            if (!value) throw py::error_already_set();
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
            if (overflow == 0 && v == -1 && PyErr_Occurred()) throw py::error_already_set();
            const std::string shown = overflow == 0  ? std::to_string(v)
                                      : overflow < 0 ? "a lower number"
                                                     : "a higher number";
            if (overflow < 0 || (overflow == 0 && v < 1))
                throw py::value_error("conversion threads must be at least 1, not " + shown);
            if (overflow > 0 || v > cv::kMaxConversionThreads)
                throw py::value_error("conversion threads must be at most " +
                                      std::to_string(cv::kMaxConversionThreads) + ", not " + shown);
            cv::set_conversion_threads(static_cast<int>(v));
        },
        "Set how many threads each conversion uses (1 to 1024; 1 converts on the calling thread)", arg("n"));
    m.def("get_conversion_threads", &cv::conversion_threads,
          "Number of threads each conversion uses (by default the CPUs this process may run on, at most 1024)");

    // For tests that compare every kernel table in one process.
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
        arg("name"));

    m.def(
        "_normalise_uint16_codes",
        [](const CArr<uint16_t>& codes, bool narrow) {
            if (codes.ndim() != 1 || codes.size() % 3 != 0)
                throw py::value_error("codes must be a 1-D array of whole pixels (a multiple of 3 samples)");
            py::array_t<double> out(codes.size());
            cv::active_kernels().normalise_uint16_codes(codes.data(), codes.size(), narrow, out.mutable_data());
            return out;
        },
        arg("codes"), arg("narrow"));

    // The worker threads are joined when the interpreter exits, before it
    // finalises (they never touch Python, but a clean exit leaves none behind).
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_conversions_at_exit));
    // A forked child has none of the threads that were converting in the
    // parent; their conversions must not be waited for at the child's exit.
    // (Windows has no fork.)
#if !defined(_WIN32)
    pthread_atfork(nullptr, nullptr, [] { g_without_lock.store(0); });
#endif
}

}  // namespace framelane::bind
