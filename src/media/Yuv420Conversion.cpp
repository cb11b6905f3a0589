#include "media/Yuv420Conversion.h"

#include "media/Libav_p.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#define OMBRIX_X86_VECTORS 1
#endif

namespace ombrix::media {

namespace {

// BT.709 limited range in 15-bit fixed point: Y = 16 + 219/255 (Kr R + Kg G + Kb B),
// Cb and Cr = 128 + 224/255 times their differences.
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1.0 - kKr - kKb;
constexpr double kLuma = 219.0 / 255.0;
constexpr double kChroma = 224.0 / 255.0;
constexpr int kShift = 15;

constexpr int fixed(double value)
{
    const double scaled = value * (1 << kShift);
    return int(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

constexpr int kYR = fixed(kLuma * kKr);
constexpr int kYG = fixed(kLuma * kKg);
constexpr int kYB = fixed(kLuma * kKb);
constexpr int kUR = fixed(-kChroma * kKr / (2 * (1 - kKb)));
constexpr int kUB = fixed(kChroma * 0.5);
constexpr int kUG = -kUR - kUB; // grey has no colour
constexpr int kVB = fixed(-kChroma * kKb / (2 * (1 - kKr)));
constexpr int kVR = fixed(kChroma * 0.5);
constexpr int kVG = -kVR - kVB;

// Luma: pixel values straight; chroma: sums of 2 columns × rows weighed 1, 3, 3, 1
// (16 times the value), hence four more bits to drop.
constexpr int kChromaShift = kShift + 4;
constexpr int kLumaBias = (16 << kShift) + (1 << (kShift - 1));
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

inline uchar clampByte(int v)
{
    return uchar(std::clamp(v, 0, 255));
}

void lumaRowPlain(const uchar *src, uchar *dst, int from, int width)
{
    for (int x = from; x < width; ++x) {
        const uchar *p = src + 4 * x;
        dst[x] = clampByte((kYB * p[0] + kYG * p[1] + kYR * p[2] + kLumaBias) >> kShift);
    }
}

// The chroma filter runs in two passes so that each row is read once: every row's
// column pairs are summed ([B G R x] of each chroma sample's two columns, 16-bit), then
// four rows of those sums are weighed 1, 3, 3, 1: the integers of weighing the rows'
// pixels first and summing the pairs after.
void pairRowPlain(const uchar *src, qint16 *pairs, int from, int width)
{
    const int chromaWidth = (width + 1) / 2;
    for (int cx = from; cx < chromaWidth; ++cx) {
        const int x0 = 4 * (2 * cx);
        const int x1 = 4 * std::min(2 * cx + 1, width - 1);
        for (int c = 0; c < 4; ++c)
            pairs[4 * cx + c] = qint16(src[x0 + c] + src[x1 + c]);
    }
}

struct PairRows {
    const qint16 *rows[4];
};

void chromaFromPairsPlain(const PairRows &r, uchar *u, uchar *v, int from, int chromaWidth)
{
    for (int cx = from; cx < chromaWidth; ++cx) {
        int sum[3];
        for (int c = 0; c < 3; ++c) {
            const int i = 4 * cx + c;
            sum[c] = r.rows[0][i] + 3 * (r.rows[1][i] + r.rows[2][i]) + r.rows[3][i];
        }
        u[cx] = clampByte((kUB * sum[0] + kUG * sum[1] + kUR * sum[2] + kChromaBias) >> kChromaShift);
        v[cx] = clampByte((kVB * sum[0] + kVG * sum[1] + kVR * sum[2] + kChromaBias) >> kChromaShift);
    }
}

#if defined(OMBRIX_X86_VECTORS)

// The sums of the pairs of 32-bit lanes of two madd results, in pixel order.
inline __m128i pairSums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a);
    const __m128 fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Y of four pixels as 32-bit lanes.
inline __m128i luma4(__m128i pixels, __m128i coefficients, __m128i bias)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
    return _mm_srai_epi32(_mm_add_epi32(pairSums(lo, hi), bias), kShift);
}

// From pixel `x` on, 16 at a time; returns where it stopped.
int lumaRowSse2(const uchar *src, uchar *dst, int x, int width)
{
    const __m128i k = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m128i bias = _mm_set1_epi32(kLumaBias);
    for (; x + 16 <= width; x += 16) {
        const uchar *p = src + 4 * x;
        const __m128i y0 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), k, bias);
        const __m128i y1 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), k, bias);
        const __m128i y2 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), k, bias);
        const __m128i y3 = luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), k, bias);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(y0, y1), _mm_packs_epi32(y2, y3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), packed);
    }
    return x;
}

// From pixel `x` (even) on, 8 pixels (4 chroma samples) at a time; returns where it
// stopped, in pixels.
int pairRowSse2(const uchar *src, qint16 *pairs, int x, int width)
{
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * x + 16));
        const auto pairsOf = [&](__m128i v) {
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            return _mm_unpacklo_epi64(
                _mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pairs + 2 * x), pairsOf(a));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pairs + 2 * x + 8), pairsOf(b));
    }
    return x;
}

// [B G R x] of two chroma samples weighed over four rows of pair sums.
inline __m128i weighedPairs(const PairRows &r, int i)
{
    const auto row = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.rows[k] + i)); };
    const __m128i mid = _mm_add_epi16(row(1), row(2));
    return _mm_add_epi16(_mm_add_epi16(row(0), row(3)), _mm_add_epi16(mid, _mm_slli_epi16(mid, 1)));
}

// From sample `cx` on, 8 at a time; returns where it stopped.
int chromaFromPairsSse2(const PairRows &r, uchar *u, uchar *v, int cx, int chromaWidth)
{
    const __m128i ku = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i kv = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i bias = _mm_set1_epi32(kChromaBias);
    for (; cx + 8 <= chromaWidth; cx += 8) {
        const int i = 4 * cx;
        const __m128i b0 = weighedPairs(r, i);
        const __m128i b1 = weighedPairs(r, i + 8);
        const __m128i b2 = weighedPairs(r, i + 16);
        const __m128i b3 = weighedPairs(r, i + 24);
        const auto samples = [&](__m128i k) {
            const __m128i s0 = _mm_srai_epi32(
                _mm_add_epi32(pairSums(_mm_madd_epi16(b0, k), _mm_madd_epi16(b1, k)), bias), kChromaShift);
            const __m128i s1 = _mm_srai_epi32(
                _mm_add_epi32(pairSums(_mm_madd_epi16(b2, k), _mm_madd_epi16(b3, k)), bias), kChromaShift);
            const __m128i words = _mm_packs_epi32(s0, s1);
            return _mm_packus_epi16(words, words);
        };
        _mm_storel_epi64(reinterpret_cast<__m128i *>(u + cx), samples(ku));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(v + cx), samples(kv));
    }
    return cx;
}

// The same with 256-bit vectors, 32 pixels at a time. Unpacking and packing work
// within each 128-bit half, so results are put back in pixel order with permutes.

#define OMBRIX_AVX2 __attribute__((target("avx2")))

OMBRIX_AVX2 inline __m256i pairSums(__m256i a, __m256i b)
{
    const __m256 fa = _mm256_castsi256_ps(a);
    const __m256 fb = _mm256_castsi256_ps(b);
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_add_epi32(even, odd);
}

// Y of eight pixels as 32-bit lanes, in pixel order.
OMBRIX_AVX2 inline __m256i luma8(__m256i pixels, __m256i coefficients, __m256i bias)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coefficients);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coefficients);
    return _mm256_srai_epi32(_mm256_add_epi32(pairSums(lo, hi), bias), kShift);
}

OMBRIX_AVX2 int lumaRowAvx2(const uchar *src, uchar *dst, int x, int width)
{
    const __m256i k = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i bias = _mm256_set1_epi32(kLumaBias);
    // packs and packus leave the 4-pixel groups as 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 32 <= width; x += 32) {
        const uchar *p = src + 4 * x;
        const __m256i y0 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), k, bias);
        const __m256i y1 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), k, bias);
        const __m256i y2 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 64)), k, bias);
        const __m256i y3 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 96)), k, bias);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(y0, y1), _mm256_packs_epi32(y2, y3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), _mm256_permutevar8x32_epi32(packed, order));
    }
    return x;
}

// Eight chroma samples of one plane as 32-bit lanes, in order.
OMBRIX_AVX2 inline __m256i chroma8(__m256i b0, __m256i b1, __m256i k, __m256i bias)
{
    // The pair sums come out as samples 0, 1, 4, 5, 2, 3, 6, 7.
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i sums = pairSums(_mm256_madd_epi16(b0, k), _mm256_madd_epi16(b1, k));
    return _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, bias), kChromaShift), order);
}

// Sixteen samples as bytes.
OMBRIX_AVX2 inline __m128i chromaBytes(__m256i s0, __m256i s1)
{
    const __m256i words = _mm256_packs_epi32(s0, s1);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// From pixel `x` (even) on, 16 pixels (8 chroma samples) at a time; returns where it
// stopped, in pixels.
OMBRIX_AVX2 int pairRowAvx2(const uchar *src, qint16 *pairs, int x, int width)
{
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 16 <= width; x += 16) {
        for (int half = 0; half < 2; ++half) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 4 * x + 32 * half));
            const __m256i lo = _mm256_unpacklo_epi8(v, zero);
            const __m256i hi = _mm256_unpackhi_epi8(v, zero);
            // Within each 128-bit half the samples come out in order, and the halves hold
            // samples 0, 1 and 2, 3.
            const __m256i sums = _mm256_unpacklo_epi64(
                _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8)), _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairs + 2 * x + 16 * half), sums);
        }
    }
    return x;
}

OMBRIX_AVX2 inline __m256i weighedPairs8(const PairRows &r, int i)
{
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.rows[0] + i));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.rows[1] + i));
    const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.rows[2] + i));
    const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r.rows[3] + i));
    const __m256i mid = _mm256_add_epi16(r1, r2);
    return _mm256_add_epi16(_mm256_add_epi16(r0, r3), _mm256_add_epi16(mid, _mm256_slli_epi16(mid, 1)));
}

// From sample `cx` on, 16 at a time; returns where it stopped.
OMBRIX_AVX2 int chromaFromPairsAvx2(const PairRows &r, uchar *u, uchar *v, int cx, int chromaWidth)
{
    const __m256i ku = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i kv = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i bias = _mm256_set1_epi32(kChromaBias);
    for (; cx + 16 <= chromaWidth; cx += 16) {
        const int i = 4 * cx;
        const __m256i b0 = weighedPairs8(r, i);
        const __m256i b1 = weighedPairs8(r, i + 16);
        const __m256i b2 = weighedPairs8(r, i + 32);
        const __m256i b3 = weighedPairs8(r, i + 48);
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(u + cx), chromaBytes(chroma8(b0, b1, ku, bias), chroma8(b2, b3, ku, bias)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(v + cx), chromaBytes(chroma8(b0, b1, kv, bias), chroma8(b2, b3, kv, bias)));
    }
    return cx;
}

#undef OMBRIX_AVX2

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// Chroma samples cx0 ..< cx1 of chroma rows cy0 ..< cy1 and the luma of their pixels.
void convertSamples(
    const uchar *bgra, int bytesPerLine, QSize size, int cx0, int cx1, int cy0, int cy1, AVFrame *f, VectorCode code)
{
#if defined(OMBRIX_X86_VECTORS)
    const bool avx2 = takesAvx2(code);
    const bool sse2 = code != VectorCode::plain;
#else
    Q_UNUSED(code);
#endif
    const int width = size.width();
    const int height = size.height();
    // The pixels from x0 on, read as a picture of their own: at the right edge of an
    // odd width the last sample's second column is its first, as in the whole picture.
    const int x0 = 2 * cx0;
    const int pixels = std::min(2 * cx1, width) - x0;
    const int samples = cx1 - cx0;

    // Four rows of chroma pair sums, kept by each thread for its next picture.
    const int pairValues = 4 * samples;
    thread_local std::vector<qint16> pairs;
    if (pairs.size() < size_t(4) * size_t(pairValues))
        pairs.resize(size_t(4) * size_t(pairValues));
    int slotRow[4] = { -1, -1, -1, -1 };
    for (int cy = cy0; cy < cy1; ++cy) {
        for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
            const uchar *src = bgra + qsizetype(y) * bytesPerLine + 4 * qsizetype(x0);
            uchar *dst = f->data[0] + qsizetype(y) * f->linesize[0] + x0;
            int done = 0;
#if defined(OMBRIX_X86_VECTORS)
            if (avx2)
                done = lumaRowAvx2(src, dst, done, pixels);
            if (sse2)
                done = lumaRowSse2(src, dst, done, pixels);
#endif
            lumaRowPlain(src, dst, done, pixels);
        }
        // The pair sums of rows 2cy - 1 ... 2cy + 2 (edge rows repeated), each row's made
        // once, in the slot of its number modulo 4.
        PairRows rows {};
        for (int k = 0; k < 4; ++k) {
            const int y = std::clamp(2 * cy - 1 + k, 0, height - 1);
            qint16 *slot = pairs.data() + size_t(y % 4) * size_t(pairValues);
            if (slotRow[y % 4] != y) {
                const uchar *src = bgra + qsizetype(y) * bytesPerLine + 4 * qsizetype(x0);
                int done = 0;
#if defined(OMBRIX_X86_VECTORS)
                if (avx2)
                    done = pairRowAvx2(src, slot, done, pixels);
                if (sse2)
                    done = pairRowSse2(src, slot, done, pixels);
#endif
                pairRowPlain(src, slot, done / 2, pixels);
                slotRow[y % 4] = y;
            }
            rows.rows[k] = slot;
        }
        uchar *u = f->data[1] + qsizetype(cy) * f->linesize[1] + cx0;
        uchar *v = f->data[2] + qsizetype(cy) * f->linesize[2] + cx0;
        int done = 0;
#if defined(OMBRIX_X86_VECTORS)
        if (avx2)
            done = chromaFromPairsAvx2(rows, u, v, done, samples);
        if (sse2)
            done = chromaFromPairsSse2(rows, u, v, done, samples);
#endif
        chromaFromPairsPlain(rows, u, v, done, samples);
    }
}

AVFrame *checkedDestination(const uchar *bgra, QSize size, Frame &destination)
{
    if (size.width() <= 0 || size.height() <= 0 || !bgra)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("convertBgraToYuv420p: empty picture"));
    AVFrame *f = destination.av();
    if (f->width != size.width() || f->height != size.height() || f->format != AV_PIX_FMT_YUV420P)
        throw MediaError(
            MediaError::Kind::Other, QStringLiteral("convertBgraToYuv420p: destination is not a 4:2:0 picture"));
    if (!f->buf[0])
        av::check(av_frame_get_buffer(f, 0), MediaError::Kind::Other, "av_frame_get_buffer");
    return f;
}

void tagBt709(AVFrame *f)
{
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
}

} // namespace

bool takesAvx2(VectorCode code)
{
#if defined(OMBRIX_X86_VECTORS)
    return code == VectorCode::best && hasAvx2();
#else
    Q_UNUSED(code);
    return false;
#endif
}

void convertBgraToYuv420p(const uchar *bgra, int bytesPerLine, QSize size, Frame &destination, VectorCode code)
{
    AVFrame *f = checkedDestination(bgra, size, destination);
    convertSamples(bgra, bytesPerLine, size, 0, (size.width() + 1) / 2, 0, (size.height() + 1) / 2, f, code);
    tagBt709(f);
}

void convertBgraToYuv420p(
    const uchar *bgra, int bytesPerLine, QSize size, const QRect &area, Frame &destination, VectorCode code)
{
    AVFrame *f = checkedDestination(bgra, size, destination);
    const QRect part = area.intersected(QRect(QPoint(0, 0), size));
    if (!part.isEmpty()) {
        // A chroma sample takes its own two columns and rows 2cy - 1 ... 2cy + 2.
        const int cx0 = part.left() / 2;
        const int cx1 = part.right() / 2 + 1;
        const int cy0 = part.top() <= 2 ? 0 : (part.top() - 1) / 2;
        const int cy1 = std::min((size.height() + 1) / 2, (part.bottom() + 1) / 2 + 1);
        convertSamples(bgra, bytesPerLine, size, cx0, cx1, cy0, cy1, f, code);
    }
    tagBt709(f);
}

void copyYuv420p(const Frame &from, Frame &to)
{
    const AVFrame *a = from.av();
    AVFrame *b = to.av();
    if (a->format != AV_PIX_FMT_YUV420P || b->format != AV_PIX_FMT_YUV420P || a->width != b->width
        || a->height != b->height || !a->buf[0])
        throw MediaError(MediaError::Kind::Other, QStringLiteral("copyYuv420p: not two 4:2:0 pictures of one size"));
    if (!b->buf[0])
        av::check(av_frame_get_buffer(b, 0), MediaError::Kind::Other, "av_frame_get_buffer");
    av::check(av_frame_copy(b, a), MediaError::Kind::Other, "av_frame_copy");
    b->colorspace = a->colorspace;
    b->color_range = a->color_range;
    b->color_primaries = a->color_primaries;
    b->color_trc = a->color_trc;
}

} // namespace ombrix::media
