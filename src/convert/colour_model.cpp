// Shared tables of the colour model and the argument checks.

#include "convert/colour_model.h"

#include <memory>

#include "convert/convert_args.h"

namespace framelane::convert {

namespace {

struct Uint16Tables {
    double narrow[65536];
    double full[65536];
    Uint16Tables() {
        for (int x = 0; x < 65536; ++x) {
            narrow[x] = normalise_code(x, kRange16, true);
            full[x] = normalise_code(x, kRange16, false);
        }
    }
};

struct Uint8Tables {
    double narrow[256];
    double full[256];
    Uint8Tables() {
        for (int x = 0; x < 256; ++x) {
            narrow[x] = normalise_code(x, kRange8, true);
            full[x] = normalise_code(x, kRange8, false);
        }
    }
};

}  // namespace

const double* uint16_normalised_table(bool narrow) {
    // Built on first use (thread-safe static initialisation), 1 MiB, never freed.
    static const Uint16Tables* tables = new Uint16Tables();
    return narrow ? tables->narrow : tables->full;
}

const double* uint8_normalised_table(bool narrow) {
    static const Uint8Tables tables;
    return narrow ? tables.narrow : tables.full;
}

namespace {

// Codes of all 65536 uint16 values for one bit depth, for the two range
// combinations that are not a plain shift.
struct Uint16CodeTables {
    uint16_t narrow_to_full[65536];
    uint16_t full_to_narrow[65536];
    Uint16CodeTables(const CodeRange& r, int bits) {
        fill(narrow_to_full, r, bits, true, false);
        fill(full_to_narrow, r, bits, false, true);
    }
    static void fill(uint16_t* t, const CodeRange& r, int bits, bool in_narrow, bool out_narrow) {
        const Uint16ToCode c(r, bits, in_narrow, out_narrow);
        for (int x = 0; x < 65536; ++x) t[x] = static_cast<uint16_t>(c.q(c.norm[x]));
    }
};

}  // namespace

const uint16_t* uint16_to_code_table(int bits, bool in_narrow, bool out_narrow) {
    static const Uint16CodeTables* t10 = new Uint16CodeTables(kRange10, 10);
    static const Uint16CodeTables* t12 = new Uint16CodeTables(kRange12, 12);
    const Uint16CodeTables* t = bits == 12 ? t12 : t10;
    (void)out_narrow;  // differing ranges: out_narrow is !in_narrow
    return in_narrow ? t->narrow_to_full : t->full_to_narrow;
}

static const CodeRange& range_for_bits(int bits) { return bits == 12 ? kRange12 : kRange10; }

void fill_code_to_uint16_table(uint16_t* table, int bits, bool in_narrow, bool out_narrow) {
    const int n = 1 << bits;
    if (in_narrow && out_narrow) {
        for (int c = 0; c < n; ++c) table[c] = static_cast<uint16_t>(c << (16 - bits));
    } else if (!in_narrow && !out_narrow) {
        for (int c = 0; c < n; ++c)
            table[c] = static_cast<uint16_t>((c << (16 - bits)) | (c >> (2 * bits - 16)));
    } else {
        const CodeRange& r = range_for_bits(bits);
        const Uint16Writer w(out_narrow);
        for (int c = 0; c < n; ++c) table[c] = w(normalise_code(c, r, in_narrow));
    }
}

void fill_code_to_float_table(float* table, int bits, bool in_narrow) {
    const int n = 1 << bits;
    const CodeRange& r = range_for_bits(bits);
    for (int c = 0; c < n; ++c) table[c] = static_cast<float>(normalise_code(c, r, in_narrow));
}

// ---------------------------------------------------------------------------
// Argument checks.

void check_rgb_image(int ndim, const int64_t* shape, int width, int height) {
    if (ndim != 3 || shape[2] != 3) throw std::runtime_error("Input array must be HxWx3 RGB format");
    if (shape[0] != height || shape[1] != width)
        throw std::runtime_error("Array dimensions don't match specified width/height");
}

void check_packed_dimensions(int ndim, const PackedFormat& format) {
    if (ndim != 1) throw std::runtime_error(format.one_dimension_message);
}

void check_packed_size(int64_t size, int width, int height, int64_t row_bytes,
                       int64_t row_extent, const PackedFormat& format) {
    // |height| < 2^31 and |row_bytes| < 2^38: the product fits easily.
    if (size < static_cast<int64_t>(height) * row_bytes)
        throw std::runtime_error(format.too_small_message);
    if (width <= 0 || height <= 0) return;  // nothing will be read
    // The last row read ends at (height - 1) * row_bytes + row_extent; with
    // row_bytes below the row's packed size that passes height * row_bytes.
    if (static_cast<int64_t>(height - 1) * row_bytes + row_extent > size)
        throw std::runtime_error(format.too_small_message);
}

int64_t packed_result_bytes(int height, int64_t row_bytes) {
    if (height <= 0 || row_bytes <= 0) return 0;
    return static_cast<int64_t>(height) * row_bytes;  // < 2^31 * 2^38
}

}  // namespace framelane::convert
