#include "render/compose/BilinearScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#define OMBRIX_X86_VECTORS 1
#endif

namespace ombrix::render {

namespace {

// Weights are sixty-fourths: a filtered row holds value × 64 (at most 16320, which an
// unsigned byte times a signed byte weight summed in pairs holds), a blended pair
// value × 4096.
constexpr int kWeightBits = 6;
constexpr int kOne = 1 << kWeightBits;
constexpr int kShift = 2 * kWeightBits;
constexpr int kBias = 1 << (kShift - 1);

// Where one canvas column (or row) samples: the left (upper) source pixel and the
// weight of the one after it.
struct Tap {
    int index = 0;
    int weight = 0;
};

// The taps of canvas pixels first ..< first + count along one axis: canvas pixel centre
// c maps to source position from + (c - to) × step; pixel centres of the source lie
// on halves, and positions are held inside lowest ... highest (whole source pixels).
std::vector<Tap> taps(int first, int count, double to, double from, double step, int lowest, int highest)
{
    std::vector<Tap> result(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const double position = from + (first + k + 0.5 - to) * step - 0.5;
        const double held = std::clamp(position, double(lowest), double(highest));
        int index = int(std::floor(held));
        int weight = int(std::lround((held - index) * kOne));
        if (weight == kOne) {
            ++index;
            weight = 0;
        }
        // Both pixels of a tap lie inside; at the far edge the last pair, all weight on
        // its second.
        if (index >= highest) {
            index = highest - 1;
            weight = kOne;
        }
        result[size_t(k)] = { index, weight };
    }
    return result;
}

// One source row filtered across: four 16-bit channels per canvas column.
void filterRowPlain(const uchar *row, const std::vector<Tap> &columns, int from, int16_t *out)
{
    for (size_t k = size_t(from); k < columns.size(); ++k) {
        const uchar *p = row + 4 * columns[k].index;
        const int w = columns[k].weight;
        for (int c = 0; c < 4; ++c)
            out[4 * k + size_t(c)] = int16_t(p[c] * (kOne - w) + p[4 + c] * w);
    }
}

// Two filtered rows blended into canvas pixels (the alpha byte set opaque): the upper
// row moved toward the lower by weight / 64 (rounded as a vector multiply-high with
// rounding does), then rounded to bytes. `weight` < 64.
inline int blendValue(int upper, int lower, int weight)
{
    const int moved = upper + (((lower - upper) * (weight << 9) + (1 << 14)) >> 15);
    return (moved + (1 << (kWeightBits - 1))) >> kWeightBits;
}

void blendRowsPlain(const int16_t *upper, const int16_t *lower, int weight, int from, int count, uchar *out)
{
    for (int i = 4 * from; i < 4 * count; ++i)
        out[i] = (i & 3) == 3 ? uchar(255) : uchar(blendValue(upper[i], lower[i], weight));
}

#if defined(OMBRIX_X86_VECTORS)

#define OMBRIX_SSSE3 __attribute__((target("ssse3")))

// Two canvas columns at a time; returns where it stopped. `weights` holds each
// column's byte pair (1 - w, w) four times.
OMBRIX_SSSE3 int filterRowSsse3(
    const uchar *row, const std::vector<Tap> &columns, const uint64_t *weights, int16_t *out, int k)
{
    // Each column's two pixels, their bytes interleaved channel by channel.
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const int count = int(columns.size());
    for (; k + 2 <= count; k += 2) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + 4 * columns[size_t(k)].index));
        const __m128i pair = _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(a), reinterpret_cast<const double *>(row + 4 * columns[size_t(k) + 1].index)));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + k));
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(out + 4 * k), _mm_maddubs_epi16(_mm_shuffle_epi8(pair, interleave), w));
    }
    return k;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Eight blended channel values (blendValue) from `upper + i` and `lower + i`.
OMBRIX_SSSE3 inline __m128i blended8(const int16_t *upper, const int16_t *lower, int i, __m128i w, __m128i half)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + i));
    const __m128i moved = _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), w));
    return _mm_srli_epi16(_mm_add_epi16(moved, half), kWeightBits);
}

// Four canvas pixels at a time; returns where it stopped.
OMBRIX_SSSE3 int blendRowsSsse3(const int16_t *upper, const int16_t *lower, int weight, int from, int count, uchar *out)
{
    const __m128i w = _mm_set1_epi16(int16_t(weight << 9));
    const __m128i half = _mm_set1_epi16(1 << (kWeightBits - 1));
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    int x = from;
    for (; x + 4 <= count; x += 4) {
        const __m128i pixels
            = _mm_packus_epi16(blended8(upper, lower, 4 * x, w, half), blended8(upper, lower, 4 * x + 8, w, half));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x), _mm_or_si128(pixels, opaque));
    }
    return x;
}

#define OMBRIX_AVX2 __attribute__((target("avx2")))

// The two source pixels of columns k and k + 1, in that order.
OMBRIX_AVX2 inline __m128i columnPairs(const uchar *row, const std::vector<Tap> &columns, int k)
{
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + 4 * columns[size_t(k)].index));
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(a), reinterpret_cast<const double *>(row + 4 * columns[size_t(k) + 1].index)));
}

// How four canvas columns read their pixels: where all eight lie within eight pixels
// from `base` (any downscale to half and every upscale, away from the row's end), one
// load of those eight and a permute of its 32-bit pixels; otherwise (base -1) a load
// per pair.
struct ColumnGroup {
    int base = -1;
    int order[8] = {};
};

std::vector<ColumnGroup> columnGroups(const std::vector<Tap> &columns, int imageWidth)
{
    std::vector<ColumnGroup> groups(columns.size() / 4);
    for (size_t g = 0; g < groups.size(); ++g) {
        const int base = columns[4 * g].index;
        if (columns[4 * g + 3].index + 1 - base > 7 || base + 8 > imageWidth)
            continue;
        groups[g].base = base;
        for (int c = 0; c < 4; ++c) {
            groups[g].order[2 * c] = columns[4 * g + size_t(c)].index - base;
            groups[g].order[2 * c + 1] = columns[4 * g + size_t(c)].index + 1 - base;
        }
    }
    return groups;
}

// Four canvas columns at a time; returns where it stopped.
OMBRIX_AVX2 int filterRowAvx2(const uchar *row, const std::vector<Tap> &columns, const std::vector<ColumnGroup> &groups,
    const uint64_t *weights, int16_t *out)
{
    const __m256i interleave = _mm256_setr_epi8(
        0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const int count = int(columns.size());
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const ColumnGroup &group = groups[size_t(k / 4)];
        __m256i both;
        if (group.base >= 0) {
            const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * group.base));
            both = _mm256_permutevar8x32_epi32(
                eight, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(group.order)));
        } else {
            both = _mm256_inserti128_si256(
                _mm256_castsi128_si256(columnPairs(row, columns, k)), columnPairs(row, columns, k + 2), 1);
        }
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + k));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + 4 * k), _mm256_maddubs_epi16(_mm256_shuffle_epi8(both, interleave), w));
    }
    return k;
}

// Sixteen blended channel values (blendValue) from `upper + i` and `lower + i`.
OMBRIX_AVX2 inline __m256i blended16(const int16_t *upper, const int16_t *lower, int i, __m256i w, __m256i half)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(upper + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lower + i));
    const __m256i moved = _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w));
    return _mm256_srli_epi16(_mm256_add_epi16(moved, half), kWeightBits);
}

// Eight canvas pixels at a time; returns where it stopped.
OMBRIX_AVX2 int blendRowsAvx2(const int16_t *upper, const int16_t *lower, int weight, int count, uchar *out)
{
    const __m256i w = _mm256_set1_epi16(int16_t(weight << 9));
    const __m256i half = _mm256_set1_epi16(1 << (kWeightBits - 1));
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        // packus works within each 128-bit half: the quarters come out as 0, 2, 1, 3.
        const __m256i packed = _mm256_packus_epi16(
            blended16(upper, lower, 4 * x, w, half), blended16(upper, lower, 4 * x + 16, w, half));
        const __m256i pixels = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x), _mm256_or_si256(pixels, opaque));
    }
    return x;
}

#undef OMBRIX_AVX2

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#undef OMBRIX_SSSE3

#endif

} // namespace

bool drawOpaqueImageBilinear(QImage &canvas, const QRectF &target, const QImage &image, const QRectF &source,
    const QRect &clip, media::VectorCode code)
{
    if (image.format() != QImage::Format_RGB32 || image.width() < 2 || image.height() < 2)
        return false;
    if (canvas.depth() != 32 || canvas.isNull())
        return false;
    if (!(target.width() > 0) || !(target.height() > 0) || !(source.width() > 0) || !(source.height() > 0))
        return false;
    if (!std::isfinite(target.left() + target.top() + target.width() + target.height() + source.left() + source.top()
            + source.width() + source.height()))
        return false;
    // The source pixels the rectangle touches, inside the image.
    const int left = std::clamp(int(std::floor(source.left())), 0, image.width() - 1);
    const int top = std::clamp(int(std::floor(source.top())), 0, image.height() - 1);
    const int right = std::clamp(int(std::ceil(source.right())) - 1, 0, image.width() - 1);
    const int bottom = std::clamp(int(std::ceil(source.bottom())) - 1, 0, image.height() - 1);
    if (right <= left || bottom <= top)
        return false;
    // The canvas pixels whose centres lie inside the target, within the clip.
    const QRect centres(QPoint(int(std::lround(target.left())), int(std::lround(target.top()))),
        QPoint(int(std::lround(target.right())) - 1, int(std::lround(target.bottom())) - 1));
    const QRect pixels = centres.intersected(clip).intersected(canvas.rect());
    if (pixels.isEmpty())
        return true;

    const std::vector<Tap> columns = taps(
        pixels.left(), pixels.width(), target.left(), source.left(), source.width() / target.width(), left, right);
    const std::vector<Tap> rows = taps(
        pixels.top(), pixels.height(), target.top(), source.top(), source.height() / target.height(), top, bottom);

#if defined(OMBRIX_X86_VECTORS)
    const bool avx2 = code == media::VectorCode::best && hasAvx2();
    const bool ssse3 = code != media::VectorCode::plain && hasSsse3();
    std::vector<uint64_t> weights;
    std::vector<ColumnGroup> groups;
    if (avx2)
        groups = columnGroups(columns, image.width());
    if (ssse3 || avx2) {
        weights.reserve(columns.size());
        for (const Tap &tap : columns)
            weights.push_back(uint64_t(0x0001000100010001ull) * uint64_t((kOne - tap.weight) | (tap.weight << 8)));
    }
#else
    Q_UNUSED(code);
#endif
    const auto filter = [&](int sourceRow, int16_t *out) {
        const uchar *row = image.constScanLine(sourceRow);
        int done = 0;
#if defined(OMBRIX_X86_VECTORS)
        if (avx2)
            done = filterRowAvx2(row, columns, groups, weights.data(), out);
        if (ssse3)
            done = filterRowSsse3(row, columns, weights.data(), out, done);
#endif
        filterRowPlain(row, columns, done, out);
    };

    // The two filtered source rows the current canvas row blends, kept while the next
    // canvas rows need them.
    const size_t rowValues = size_t(4) * size_t(pixels.width());
    std::vector<int16_t> upper(rowValues);
    std::vector<int16_t> lower(rowValues);
    int upperRow = -1;
    int lowerRow = -1;
    const int x0 = pixels.left();
    for (int k = 0; k < pixels.height(); ++k) {
        const Tap &tap = rows[size_t(k)];
        if (upperRow != tap.index) {
            if (lowerRow == tap.index) {
                std::swap(upper, lower);
                lowerRow = -1;
            } else {
                filter(tap.index, upper.data());
            }
            upperRow = tap.index;
        }
        if (lowerRow != tap.index + 1) {
            filter(tap.index + 1, lower.data());
            lowerRow = tap.index + 1;
        }
        uchar *out = canvas.scanLine(pixels.top() + k) + 4 * qsizetype(x0);
        // All the weight on the lower row: that row alone.
        const int16_t *from = tap.weight == kOne ? lower.data() : upper.data();
        const int weight = tap.weight == kOne ? 0 : tap.weight;
        int done = 0;
#if defined(OMBRIX_X86_VECTORS)
        if (avx2)
            done = blendRowsAvx2(from, lower.data(), weight, pixels.width(), out);
        if (ssse3)
            done = blendRowsSsse3(from, lower.data(), weight, done, pixels.width(), out);
#endif
        blendRowsPlain(from, lower.data(), weight, done, pixels.width(), out);
    }
    return true;
}

} // namespace ombrix::render
