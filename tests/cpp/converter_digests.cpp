// The converters' bytes for a table of cases, as digests: every encoder and
// decoder of every kernel table this CPU runs, over seeded inputs (out-of-range
// and non-finite values among the floats), three matrices and both ranges on
// either side, at widths that end mid-group. Every table must give the same
// bytes, and the digests must equal those in converter_digests.txt, which the
// Linux and the Windows builds both check: the conversions agree byte for byte
// across platforms and compilers.
//
//   converter_digests FILE     checks against FILE (prints each difference)
//   converter_digests --print  prints the table (to write FILE)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "convert/colour_model.h"
#include "convert/kernel_table.h"
#include "convert/packed_format.h"

namespace cv = framelane::convert;

namespace {

// FNV-1a, 64 bits.
uint64_t digest(const void* data, size_t size) {
    // The exclusive or comes before the multiplication, as FNV-1a requires; the other order would
    // change every digest in the table. The product wraps modulo 2^64, which unsigned arithmetic
    // defines, and an empty input returns the starting value.
    uint64_t h = 0xCBF29CE484222325ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// A fixed sequence (xorshift64), the same on every platform.
struct Seeded {
    // Must not start at zero: the shifts and exclusive ors would keep it zero and every draw would
    // be the same. The seeds used here are a non-zero constant plus the width.
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Codes of an unsigned type: the top bits of each draw.
template <class T>
std::vector<T> samples(size_t count, uint64_t seed) {
    static_assert(std::is_unsigned_v<T>, "floats have their own samples below");
    Seeded s{seed};
    std::vector<T> v(count);
    // The shift keeps as many top bits as T has: 56 for uint8_t and 48 for uint16_t, so every code
    // of the type can occur.
    for (auto& x : v) x = static_cast<T>(s.next() >> (64 - 8 * sizeof(T)));
    return v;
}

// Mostly in [-0.25, 1.25), with the values a converter must clamp or reject
// without undefined behaviour every so often.
template <>
std::vector<float> samples(size_t count, uint64_t seed) {
    Seeded s{seed};
    const float specials[] = {0.0f,
                              1.0f,
                              -0.0f,
                              0.5f,
                              1e30f,
                              -1e30f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min()};
    std::vector<float> v(count);
    for (auto& x : v) {
        // One draw serves for both decisions. When its low four bits are zero, about one time in
        // 16, the bits above them pick a special: 0x30 gives 3 and so 0.5f. Otherwise the top 53
        // bits, which a double holds exactly, are divided by 2^53 and scaled, so a draw halfway up
        // its range gives 0.5 * 1.5 - 0.25 = 0.5.
        const uint64_t r = s.next();
        if ((r & 15) == 0)
            x = specials[(r >> 4) % (sizeof specials / sizeof specials[0])];
        else
            x = static_cast<float>(static_cast<double>(r >> 11) / 9007199254740992.0 * 1.5 - 0.25);
    }
    return v;
}

// A v210 group holds six pixels, so 6, 12 and 48 end on a whole group and the others inside one:
// 47 leaves five pixels over, 61 leaves one. Each width is part of the case names, so a change
// here needs the digest file written again.
const int kWidths[] = {1, 2, 5, 6, 7, 12, 47, 48, 61};
// More than one row, so that a wrong step from row to row changes the digest.
constexpr int kHeight = 3;

// The name becomes the end of the case's key: it must be unique, or one case would overwrite
// another in the map, and must match the digest file.
struct Options {
    const char* name;
    DeckLink::Gamut gamut;
    bool in_narrow;
    bool out_narrow;
};

// After the dash, the first letter stands for the input and the second for the output, n where the
// narrow flag is set and f where it is not: 709-fn has in_narrow false and out_narrow true.
const Options kOptions[] = {
    {"601-ff", DeckLink::Gamut::Rec601, false, false},  {"709-ff", DeckLink::Gamut::Rec709, false, false},
    {"709-fn", DeckLink::Gamut::Rec709, false, true},   {"709-nf", DeckLink::Gamut::Rec709, true, false},
    {"709-nn", DeckLink::Gamut::Rec709, true, true},    {"2020-fn", DeckLink::Gamut::Rec2020, false, true},
    {"2020-nf", DeckLink::Gamut::Rec2020, true, false},
};

cv::KernelOptions kernel_options(const Options& o) {
    cv::KernelOptions k{cv::make_matrix(o.gamut), o.in_narrow, o.out_narrow};
    return k;
}

using Digests = std::map<std::string, uint64_t>;

// Every case of one kernel: each width with each set of options, named
// "<kernel> w<width> <options>", as the digest convert(width, options) gives.
template <class Convert>
void cases(Digests& out, const std::string& name, Convert convert) {
    for (int width : kWidths) {
        for (const auto& o : kOptions)
            out[name + " w" + std::to_string(width) + " " + o.name] = convert(width, kernel_options(o));
    }
}

// T is deduced from the kernel and sets both the kind of samples and the strides. A non-zero
// channels_out means rows of width * channels_out bytes, and row_bytes is then not called and may
// be null.
template <class T>
void encoder(Digests& out, const std::string& name, cv::EncodeKernel<T> kernel, int64_t (*row_bytes)(int),
             int channels_out = 0) {
    cases(out, name, [&](int width, const cv::KernelOptions& options) {
        // The seed depends on the width alone, so all option sets and all tables convert the same
        // image at a given width.
        const auto image = samples<T>(static_cast<size_t>(width) * kHeight * 3, 0x9E3779B97F4A7C15ull + width);
        // Strides are in bytes with no padding between rows: seven pixels of uint16_t give a row
        // of 42 and a pixel of 6.
        cv::ImageIn<T> in{reinterpret_cast<const unsigned char*>(image.data()),
                          static_cast<int64_t>(width) * 3 * static_cast<int64_t>(sizeof(T)),
                          3 * static_cast<int64_t>(sizeof(T)), width, kHeight};
        const int64_t row = channels_out ? static_cast<int64_t>(width) * channels_out : row_bytes(width);
        // A known fill, since the whole buffer is digested: a byte the kernel leaves unwritten has
        // the same value on every run.
        std::vector<uint8_t> result(static_cast<size_t>(row * kHeight), 0xA5);
        kernel(in, options, result.data(), 0, kHeight);
        return digest(result.data(), result.size());
    });
}

template <class Out>
void decoder(Digests& out, const std::string& name, cv::DecodeKernel<Out> kernel, const cv::PackedFormat& format) {
    cases(out, name, [&](int width, const cv::KernelOptions& options) {
        const int64_t row = format.default_row_bytes(width);
        // Any bit pattern may turn up in the packed input, not just what an encoder would write.
        const auto bytes = samples<uint8_t>(static_cast<size_t>(row * kHeight), 0xD1B54A32D192ED03ull + width);
        cv::PackedIn in{bytes.data(), static_cast<int64_t>(bytes.size()), row, width, kHeight};
        std::vector<Out> result(static_cast<size_t>(width) * kHeight * 3);
        kernel(in, options, result.data(), 0, kHeight);
        // The digest covers the stored bytes, so floats are compared by bit pattern: 0.0 and -0.0
        // count as different.
        return digest(result.data(), result.size() * sizeof(Out));
    });
}

// Runs 22 kernels over 9 widths and 7 option sets, 1386 cases in all. The names carry no table
// name, which lets main compare tables key by key.
Digests run_table(const cv::KernelTable& t) {
    Digests d;
    encoder(d, "rgb_to_bgra", t.rgb_to_bgra, nullptr, 4);
    encoder(d, "encode_v210_u16", t.encode_v210_u16, cv::v210_packed_row_bytes);
    encoder(d, "encode_v210_f32", t.encode_v210_f32, cv::v210_packed_row_bytes);
    encoder(d, "encode_2vuy_u8", t.encode_2vuy_u8, cv::yuv8_row_bytes);
    encoder(d, "encode_2vuy_u16", t.encode_2vuy_u16, cv::yuv8_row_bytes);
    encoder(d, "encode_2vuy_f32", t.encode_2vuy_f32, cv::yuv8_row_bytes);
    encoder(d, "encode_r10l_u16", t.encode_r10l_u16, cv::rgb10_row_bytes);
    encoder(d, "encode_r10l_f32", t.encode_r10l_f32, cv::rgb10_row_bytes);
    encoder(d, "encode_r12l_u16", t.encode_r12l_u16, cv::rgb12_row_bytes);
    encoder(d, "encode_r12l_f32", t.encode_r12l_f32, cv::rgb12_row_bytes);
    decoder(d, "decode_v210_u16", t.decode_v210_u16, cv::kV210Format);
    decoder(d, "decode_v210_f32", t.decode_v210_f32, cv::kV210Format);
    decoder(d, "decode_2vuy_u16", t.decode_2vuy_u16, cv::k2vuyFormat);
    decoder(d, "decode_2vuy_f32", t.decode_2vuy_f32, cv::k2vuyFormat);
    decoder(d, "decode_r10l_u16", t.decode_r10l_u16, cv::kRgb10Format);
    decoder(d, "decode_r10l_f32", t.decode_r10l_f32, cv::kRgb10Format);
    decoder(d, "decode_r12l_u16", t.decode_r12l_u16, cv::kRgb12Format);
    decoder(d, "decode_r12l_f32", t.decode_r12l_f32, cv::kRgb12Format);
    decoder(d, "decode_r210_u16", t.decode_r210_u16, cv::kR210Format);
    decoder(d, "decode_r210_f32", t.decode_r210_f32, cv::kR210Format);
    decoder(d, "decode_r12b_u16", t.decode_r12b_u16, cv::kR12BFormat);
    decoder(d, "decode_r12b_f32", t.decode_r12b_f32, cv::kR12BFormat);
    return d;
}

std::string hex(uint64_t v) {
    // Sixteen digits, zero-padded, and the terminator need 17 characters.
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: converter_digests FILE | --print\n");
        return 2;
    }
    const auto tables = cv::runnable_kernel_tables();
    // The first table is the reference for the other tables and, further down, for the file. There
    // must be at least one.
    const Digests baseline = run_table(*tables.front());
    int failures = 0;
    for (size_t i = 1; i < tables.size(); ++i) {
        const Digests other = run_table(*tables[i]);
        for (const auto& [name, value] : baseline) {
            // The lookup cannot miss, because run_table gives the same names for every table.
            if (other.at(name) == value) continue;
            ++failures;
            std::printf("FAILED: %s: table %s gives %s, %s gives %s\n", name.c_str(), tables[i]->name,
                        hex(other.at(name)).c_str(), tables.front()->name, hex(value).c_str());
        }
    }
    if (std::strcmp(argv[1], "--print") == 0) {
        for (const auto& [name, value] : baseline) std::printf("%s %s\n", hex(value).c_str(), name.c_str());
        // Status 1 here means the tables disagree, and the digests printed are those of the first
        // one only.
        return failures == 0 ? 0 : 1;
    }

    std::ifstream file(argv[1]);
    if (!file) {
        std::printf("FAILED: %s cannot be read\n", argv[1]);
        return 1;
    }
    Digests expected;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only the first space separates the digest from the name, as names contain spaces
        // themselves: "encode_v210_u16 w7 709-fn".
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        expected[line.substr(space + 1)] = std::stoull(line.substr(0, space), nullptr, 16);
    }
    // This pass finds changed digests and names that no longer exist; the next one finds cases the
    // file lacks. Both are needed, or an empty file would pass.
    for (const auto& [name, value] : expected) {
        const auto found = baseline.find(name);
        if (found == baseline.end()) {
            ++failures;
            std::printf("FAILED: %s is not a case here\n", name.c_str());
        } else if (found->second != value) {
            ++failures;
            std::printf("FAILED: %s gives %s, the table says %s\n", name.c_str(), hex(found->second).c_str(),
                        hex(value).c_str());
        }
    }
    for (const auto& [name, value] : baseline) {
        if (expected.count(name)) continue;
        ++failures;
        std::printf("FAILED: %s (%s) is missing from the table\n", name.c_str(), hex(value).c_str());
    }
    // Cases are counted once, not per table, while the failures add up differences between tables
    // and differences from the file.
    std::printf("%zu cases on %zu kernel tables, %d failed\n", baseline.size(), tables.size(), failures);
    return failures == 0 ? 0 : 1;
}
