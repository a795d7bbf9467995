"""Throughput of the conversion functions.

For every function at 1920x1080 and 3840x2160, the median time per frame:
with one conversion thread and with all of them, each with a new result and
with a caller-owned result (out=), and the CPU time of the one-thread out=
call (steadier than the clock when other jobs share the machine); the ratio
of the fastest clock time to np.copyto of the input (the cost of merely
touching the frame's memory once);
and, where FFmpeg does the same conversion (v210 and 2vuy, both ways), the
time FFmpeg takes through PyAV in the same run, on one thread unless
--ffmpeg-threads says otherwise (the column is left empty when PyAV is not
installed). A frame period at 60 Hz is 16.7 ms. With --numpy, also
the ratio to a plain-numpy implementation of the same arithmetic.

    PYTHONPATH=build/dev python3 benchmarks/convert.py [--sizes 1920x1080,3840x2160] [--repeat 7]
        [--only rgb_uint16_to_yuv10,...] [--threads N] [--ffmpeg-threads N] [--numpy]
"""

import argparse
import statistics
import time
from fractions import Fraction

import numpy as np

import framelane

KR, KB = 0.2126, 0.0722
KG = (1.0 - KR) - KB


# ---------------------------------------------------------------------------
# Plain-numpy implementations (the same arithmetic, one whole-frame array
# operation at a time).


def np_norm(a, narrow):
    if a.dtype == np.uint16:
        return (a.astype(np.float64) - 4096) / 56064 if narrow else a / 65535.0
    if a.dtype == np.uint8:
        return (a.astype(np.float64) - 16) / 219 if narrow else a / 255.0
    return a.astype(np.float64)


def np_q(v, scale, offset, top):
    return np.clip(np.nan_to_num(v * scale + offset + 0.5), 0, top).astype(np.uint32)


def np_422(rgb, in_narrow, out_narrow, bits, group):
    h, w, _ = rgb.shape
    n = np_norm(rgb, in_narrow)
    r, g, b = n[..., 0], n[..., 1], n[..., 2]
    y = (KG * g + KR * r) + KB * b
    pb = (b - y) / (1 - KB)
    pr = (r - y) / (1 - KR)
    top = (1 << bits) - 1
    black, exc, cexc = (64, 876, 448) if bits == 10 else (16, 219, 112)
    wp = -(-w // group) * group
    yc = np.full((h, wp), black if out_narrow else 0, np.uint32)
    yc[:, :w] = np_q(y, exc, black, top) if out_narrow else np_q(y, top, 0, top)
    pbp = np.zeros((h, wp))
    prp = np.zeros((h, wp))
    pbp[:, :w] = pb
    prp[:, :w] = pr
    cs = cexc if out_narrow else top * 0.5
    centre = (top + 1) // 2
    cb = np_q((pbp[:, 0::2] + pbp[:, 1::2]) * 0.5, cs, centre, top)
    cr = np_q((prp[:, 0::2] + prp[:, 1::2]) * 0.5, cs, centre, top)
    return yc, cb, cr


def np_rgb_to_v210(rgb, w, h, in_narrow=False):
    yc, cb, cr = np_422(rgb, in_narrow, True, 10, 6)
    Y = yc.reshape(h, -1, 6)
    CB = cb.reshape(h, -1, 3)
    CR = cr.reshape(h, -1, 3)
    out = np.empty(Y.shape[:2] + (4,), np.uint32)
    out[..., 0] = CB[..., 0] | Y[..., 0] << 10 | CR[..., 0] << 20
    out[..., 1] = Y[..., 1] | CB[..., 1] << 10 | Y[..., 2] << 20
    out[..., 2] = CR[..., 1] | Y[..., 3] << 10 | CB[..., 2] << 20
    out[..., 3] = Y[..., 4] | CR[..., 2] << 10 | Y[..., 5] << 20
    return out.view(np.uint8).reshape(-1)


def np_rgb_to_2vuy(rgb, w, h, in_narrow=False):
    yc, cb, cr = np_422(rgb, in_narrow, True, 8, 2)
    return np.stack([cb, yc[:, 0::2], cr, yc[:, 1::2]], -1).astype(np.uint8).reshape(h, -1)[:, : 2 * w].reshape(-1)


def np_inverse(y, pb, pr):
    r = y + (1 - KR) * pr
    b = y + (1 - KB) * pb
    g = (y - (KR * (1 - KR) / KG) * pr) - (KB * (1 - KB) / KG) * pb
    return np.stack([r, g, b], -1)


def np_v210_codes(buf, w, h):
    rb = framelane.PixelFormat.YUV10.card_row_bytes(w)
    words = buf.reshape(h, rb)[:, : framelane.PixelFormat.YUV10.row_bytes(w)].copy().view("<u4").reshape(h, -1, 4)

    def f(i, s):
        return (words[..., i] >> s) & 0x3FF

    Y = np.stack([f(0, 10), f(1, 0), f(1, 20), f(2, 10), f(3, 0), f(3, 20)], -1).reshape(h, -1)[:, :w]
    CB = np.repeat(np.stack([f(0, 0), f(1, 10), f(2, 20)], -1).reshape(h, -1), 2, 1)[:, :w]
    CR = np.repeat(np.stack([f(0, 20), f(2, 0), f(3, 10)], -1).reshape(h, -1), 2, 1)[:, :w]
    return Y, CB, CR


def np_2vuy_codes(buf, w, h):
    cells = buf.reshape(h, -1, 4)
    return (cells[..., [1, 3]].reshape(h, -1), np.repeat(cells[..., 0], 2, 1), np.repeat(cells[..., 2], 2, 1))


def np_to_u16(rgb):
    return np.clip(rgb * 65535, 0, 65535).astype(np.uint16)


def np_v210_to_rgb(buf, w, h, as_float):
    Y, CB, CR = np_v210_codes(buf, w, h)
    rgb = np_inverse((Y - 64) / 876.0, (CB.astype(np.int64) - 512) / 448.0, (CR.astype(np.int64) - 512) / 448.0)
    return rgb.astype(np.float32) if as_float else np_to_u16(rgb)


def np_2vuy_to_rgb(buf, w, h, as_float):
    Y, CB, CR = np_2vuy_codes(buf, w, h)
    rgb = np_inverse(
        (Y.astype(np.int64) - 16) / 219.0, (CB.astype(np.int64) - 128) / 112.0, (CR.astype(np.int64) - 128) / 112.0
    )
    return rgb.astype(np.float32) if as_float else np_to_u16(rgb)


def np_rgb10_codes(rgb):
    if rgb.dtype == np.uint16:
        return (rgb >> 6).astype(np.uint32)
    return np_q(rgb.astype(np.float64), 876, 64, 1023)


def np_rgb_to_r10(rgb, w, h):
    c = np_rgb10_codes(rgb)
    return (c[..., 0] << 22 | c[..., 1] << 12 | c[..., 2] << 2).view(np.uint8).reshape(-1)


def np_r10_codes(buf, w, h):
    words = buf.view("<u4").reshape(h, w)
    return np.stack([words >> 22, (words >> 12) & 0x3FF, (words >> 2) & 0x3FF], -1)


def np_rgb_to_r12(rgb, w, h):
    c = (rgb >> 4).astype(np.uint32) if rgb.dtype == np.uint16 else np_q(rgb.astype(np.float64), 4095, 0, 4095)
    wp = -(-w // 8) * 8
    if wp != w:
        c = np.concatenate([c, np.zeros((h, wp - w, 3), c.dtype)], 1)
    p = c.reshape(h, -1, 2)
    a, b = p[..., 0], p[..., 1]
    return np.stack([a & 0xFF, (a >> 8) | ((b & 0xF) << 4), b >> 4], -1).astype(np.uint8).reshape(-1)


def np_r12_codes(buf, w, h):
    t = buf.reshape(h, -1, 3).astype(np.uint32)
    a = t[..., 0] | ((t[..., 1] & 0xF) << 8)
    b = (t[..., 1] >> 4) | (t[..., 2] << 4)
    return np.stack([a, b], -1).reshape(h, -1, 3)[:, :w]


def np_r210_codes(buf, w, h):
    words = buf.view(">u4").reshape(h, w)
    return np.stack([(words >> 20) & 0x3FF, (words >> 10) & 0x3FF, words & 0x3FF], -1)


def np_r12b_codes(buf, w, h):
    return np_r12_codes(np.ascontiguousarray(buf.reshape(-1, 4)[:, ::-1]).reshape(-1), w, h)


def np_planes(codes, keys):
    return {k: codes[..., i].astype(np.uint16) for i, k in enumerate(keys)}


# ---------------------------------------------------------------------------


def cases(w, h, rng):
    u8 = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    u16 = rng.integers(0, 65536, (h, w, 3), dtype=np.uint16)
    f32 = rng.random((h, w, 3), dtype=np.float32)
    v210 = framelane.rgb_uint16_to_yuv10(u16, w, h)
    if framelane.PixelFormat.YUV10.row_bytes(w) != framelane.PixelFormat.YUV10.card_row_bytes(w):
        raise SystemExit("choose widths whose v210 rows need no padding")
    vuy = framelane.rgb_uint8_to_yuv8(u8, w, h)
    r10 = framelane.rgb_uint16_to_rgb10(u16, w, h)
    r12 = framelane.rgb_uint16_to_rgb12(u16, w, h)
    F = framelane
    return [
        (
            "rgb_to_bgra",
            F.rgb_to_bgra,
            u8,
            lambda a: np.concatenate([a[..., ::-1], np.full(a.shape[:2] + (1,), 255, np.uint8)], -1),
        ),
        ("rgb_uint16_to_yuv10", F.rgb_uint16_to_yuv10, u16, lambda a: np_rgb_to_v210(a, w, h)),
        ("rgb_float_to_yuv10", F.rgb_float_to_yuv10, f32, lambda a: np_rgb_to_v210(a, w, h)),
        ("rgb_uint16_to_rgb10", F.rgb_uint16_to_rgb10, u16, lambda a: np_rgb_to_r10(a, w, h)),
        ("rgb_float_to_rgb10", F.rgb_float_to_rgb10, f32, lambda a: np_rgb_to_r10(a, w, h)),
        ("rgb_uint16_to_rgb12", F.rgb_uint16_to_rgb12, u16, lambda a: np_rgb_to_r12(a, w, h)),
        ("rgb_float_to_rgb12", F.rgb_float_to_rgb12, f32, lambda a: np_rgb_to_r12(a, w, h)),
        ("yuv10_to_rgb_uint16", F.yuv10_to_rgb_uint16, v210, lambda a: np_v210_to_rgb(a, w, h, False)),
        ("yuv10_to_rgb_float", F.yuv10_to_rgb_float, v210, lambda a: np_v210_to_rgb(a, w, h, True)),
        (
            "unpack_v210",
            F.unpack_v210,
            v210,
            lambda a: np_planes(np.stack(np_v210_codes(a, w, h), -1), "y cb cr".split()),
        ),
        ("yuv8_to_rgb_uint16", F.yuv8_to_rgb_uint16, vuy, lambda a: np_2vuy_to_rgb(a, w, h, False)),
        ("yuv8_to_rgb_float", F.yuv8_to_rgb_float, vuy, lambda a: np_2vuy_to_rgb(a, w, h, True)),
        ("rgb_uint8_to_yuv8", F.rgb_uint8_to_yuv8, u8, lambda a: np_rgb_to_2vuy(a, w, h)),
        ("rgb_uint16_to_yuv8", F.rgb_uint16_to_yuv8, u16, lambda a: np_rgb_to_2vuy(a, w, h)),
        ("rgb_float_to_yuv8", F.rgb_float_to_yuv8, f32, lambda a: np_rgb_to_2vuy(a, w, h)),
        (
            "unpack_2vuy",
            F.unpack_2vuy,
            vuy,
            lambda a: {k: v.copy() for k, v in zip("y cb cr".split(), np_2vuy_codes(a, w, h))},
        ),
        ("rgb10_to_uint16", F.rgb10_to_uint16, r10, lambda a: np_to_u16((np_r10_codes(a, w, h) - 64) / 876.0)),
        ("rgb10_to_float", F.rgb10_to_float, r10, lambda a: ((np_r10_codes(a, w, h) - 64.0) / 876).astype(np.float32)),
        ("unpack_rgb10", F.unpack_rgb10, r10, lambda a: np_planes(np_r10_codes(a, w, h), "rgb")),
        (
            "rgb12_to_uint16",
            F.rgb12_to_uint16,
            r12,
            lambda a: (np_r12_codes(a, w, h) << 4 | np_r12_codes(a, w, h) >> 8).astype(np.uint16),
        ),
        ("rgb12_to_float", F.rgb12_to_float, r12, lambda a: (np_r12_codes(a, w, h) / 4095.0).astype(np.float32)),
        ("unpack_rgb12", F.unpack_rgb12, r12, lambda a: np_planes(np_r12_codes(a, w, h), "rgb")),
    ] + big_endian_cases(w, h, r10, r12)


def big_endian_cases(w, h, r10, r12):
    """The readers of the big-endian capture formats, on the same codes as the
    R10l and R12L readers; r210 only at widths whose card rows (256 bytes per
    64 pixels) hold no padding, as the readers assume them by default."""
    F = framelane
    r12b = np.ascontiguousarray(r12.reshape(-1, 4)[:, ::-1]).reshape(-1)
    out = []
    if w % 64 == 0:
        r210 = (r10.view("<u4") >> 2).astype(">u4").view(np.uint8)
        out += [
            ("r210_to_uint16", F.r210_to_uint16, r210, lambda a: np_to_u16((np_r210_codes(a, w, h) - 64) / 876.0)),
            (
                "r210_to_float",
                F.r210_to_float,
                r210,
                lambda a: ((np_r210_codes(a, w, h) - 64.0) / 876).astype(np.float32),
            ),
            ("unpack_r210", F.unpack_r210, r210, lambda a: np_planes(np_r210_codes(a, w, h), "rgb")),
        ]
    return out + [
        (
            "r12b_to_uint16",
            F.r12b_to_uint16,
            r12b,
            lambda a: (np_r12b_codes(a, w, h) << 4 | np_r12b_codes(a, w, h) >> 8).astype(np.uint16),
        ),
        ("r12b_to_float", F.r12b_to_float, r12b, lambda a: (np_r12b_codes(a, w, h) / 4095.0).astype(np.float32)),
        ("unpack_r12b", F.unpack_r12b, r12b, lambda a: np_planes(np_r12b_codes(a, w, h), "rgb")),
    ]


def median_time(fn, repeat, clock=time.perf_counter):
    fn()  # warm: tables built, pages touched, threads started
    times = []
    for _ in range(repeat):
        t0 = clock()
        fn()
        times.append(clock() - t0)
    return statistics.median(times)


# ---------------------------------------------------------------------------
# FFmpeg through PyAV, for the conversions it shares with framelane. Each
# callable does the whole conversion from and to numpy arrays, as a caller
# would (BT.709, narrow-range Y'CbCr, full-range R'G'B').


def ffmpeg_cases(w, h, u8, u16, v210, vuy, threads):
    try:
        import av
    except ImportError:
        return {}
    # FFmpeg's own threads: swscale's and the codecs' (PyAV's default is
    # automatic for large frames, which would set all the CPUs against
    # framelane's one thread).
    enc = av.CodecContext.create("v210", "w")
    enc.width, enc.height, enc.pix_fmt, enc.time_base = w, h, "yuv422p10le", Fraction(1, 25)
    dec = av.CodecContext.create("v210", "r")
    dec.width, dec.height = w, h
    for codec in (enc, dec):
        codec.thread_count = threads

    def rgb48_to_v210():
        frame = av.VideoFrame.from_ndarray(u16, format="rgb48le")
        yuv = frame.reformat(format="yuv422p10le", dst_colorspace="ITU709", dst_color_range=1, threads=threads)
        return [bytes(p) for p in enc.encode(yuv)]

    def v210_to_rgb48():
        frame = dec.decode(av.Packet(v210.tobytes()))[0]
        return frame.reformat(
            format="rgb48le", src_colorspace="ITU709", src_color_range=1, threads=threads
        ).to_ndarray()

    def rgb24_to_uyvy():
        frame = av.VideoFrame.from_ndarray(u8, format="rgb24")
        yuv = frame.reformat(format="uyvy422", dst_colorspace="ITU709", dst_color_range=1, threads=threads)
        return bytes(yuv.planes[0])

    def uyvy_to_rgb48():
        frame = av.VideoFrame(w, h, "uyvy422")
        frame.planes[0].update(vuy)
        return frame.reformat(
            format="rgb48le", src_colorspace="ITU709", src_color_range=1, threads=threads
        ).to_ndarray()

    try:
        for fn in (rgb48_to_v210, v210_to_rgb48, rgb24_to_uyvy, uyvy_to_rgb48):
            fn()
    except Exception as e:  # an FFmpeg build without one of these paths
        print(f"(FFmpeg column left out: {e})")
        return {}
    return {
        "rgb_uint16_to_yuv10": rgb48_to_v210,
        "yuv10_to_rgb_uint16": v210_to_rgb48,
        "rgb_uint8_to_yuv8": rgb24_to_uyvy,
        "yuv8_to_rgb_uint16": uyvy_to_rgb48,
    }


def new_result(fn, arg, w, h):
    """An array (or dict of planes) shaped like fn's result, for out=."""
    r = fn(arg, w, h)
    return {k: np.empty_like(v) for k, v in r.items()} if isinstance(r, dict) else np.empty_like(r)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1920x1080,3840x2160")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--only", default="", help="comma-separated function names")
    ap.add_argument(
        "--threads",
        type=int,
        default=framelane.get_conversion_threads(),
        help="the 'all threads' count (default: the CPUs this process may run on)",
    )
    ap.add_argument(
        "--ffmpeg-threads",
        type=int,
        default=1,
        help="FFmpeg's threads (swscale and the v210 codec; default 1, against the '1 thr' columns; 0 is automatic)",
    )
    ap.add_argument("--numpy", action="store_true", help="also time the plain-numpy implementations")
    ap.add_argument("--numpy-repeat", type=int, default=3)
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    rng = np.random.default_rng(2024)
    n = args.threads
    print(
        f"kernels: {framelane.conversion_kernels()}, all threads: {n}, FFmpeg threads: {args.ffmpeg_threads or 'auto'}; "
        f"milliseconds per frame, median of {args.repeat}"
    )
    cols = ["1 thr", "1 thr out=", "(CPU)", f"{n} thr", f"{n} thr out=", "copyto", "best/copy", "FFmpeg"]
    print(
        f"{'function':22s} {'size':>9s} "
        + " ".join(f"{c:>11s}" for c in cols)
        + "  60 Hz"
        + ("  vs numpy" if args.numpy else "")
    )
    for size in args.sizes.split(","):
        w, h = (int(v) for v in size.split("x"))
        all_cases = cases(w, h, rng)
        by_name = {name: arg for name, _, arg, _ in all_cases}
        ff = ffmpeg_cases(
            w,
            h,
            by_name["rgb_to_bgra"],
            by_name["rgb_uint16_to_rgb10"],
            by_name["yuv10_to_rgb_uint16"],
            by_name["yuv8_to_rgb_uint16"],
            args.ffmpeg_threads,
        )
        for name, fn, arg, np_fn in all_cases:
            if only and name not in only:
                continue
            out = new_result(fn, arg, w, h)
            times = []
            for threads in (1, n):
                framelane.set_conversion_threads(threads)
                times.append(median_time(lambda: fn(arg, w, h), args.repeat))
                times.append(median_time(lambda: fn(arg, w, h, out=out), args.repeat))
                if threads == 1:  # the calling thread's CPU time: what other jobs on the machine take away least
                    cpu = median_time(lambda: fn(arg, w, h, out=out), args.repeat, time.thread_time)
            framelane.set_conversion_threads(n)
            dst = np.empty_like(arg)
            tc = median_time(lambda: np.copyto(dst, arg), args.repeat)
            tf = median_time(ff[name], args.repeat) if name in ff else None
            best = min(times)
            cells = [f"{t * 1e3:11.2f}" for t in times] + [
                f"{tc * 1e3:11.2f}",
                f"{best / tc:11.2f}",
                f"{tf * 1e3:11.2f}" if tf else f"{'':>11s}",
            ]
            ok = "ok" if times[3] < 1 / 60 else f"+{(times[3] - 1 / 60) * 1e3:.1f} ms"
            cells.insert(2, f"{cpu * 1e3:11.2f}")
            line = f"{name:22s} {size:>9s} " + " ".join(cells) + f"  {ok}"
            if args.numpy:
                line += f"  {times[0] / median_time(lambda: np_fn(arg), args.numpy_repeat):8.3f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
