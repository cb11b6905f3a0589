#include "media/PictureChanges.h"

#include "media/Libav_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace ombrix::media {

namespace {

constexpr int kBlock = 8; // pixels of a block's side

// Marks `marks` (one entry a block) where the `rows` rows of two bands of a plane
// differ in the columns [x, width), a block being `side` samples wide.
void markBandTail(
    const uchar *a, int aStride, const uchar *b, int bStride, int x, int width, int rows, int side, char *marks)
{
    for (int r = 0; r < rows; ++r) {
        const uchar *p = a + qsizetype(r) * aStride;
        const uchar *q = b + qsizetype(r) * bStride;
        for (int c = x; c < width; ++c) {
            if (p[c] != q[c])
                marks[c / side] = 1;
        }
    }
}

#if defined(__SSE2__)
// Column vectors gathered at once: their differing bits stay in registers or the
// first level cache while the band's rows are read, each row from left to right.
constexpr int kBandVectors = 64;

// The same 16 columns at a time, from x (a multiple of 16) on; returns where it stopped.
// Each column vector's differing bits are gathered over the band's rows and looked at
// once. The rows are read one after another, whole (up to `kBandVectors` vectors), so
// that the two pictures are read as two sequential streams, which the processor
// fetches ahead of the reads, rather than as one stream per row of the band.
int markBandSse2(
    const uchar *a, int aStride, const uchar *b, int bStride, int x, int width, int rows, int side, char *marks)
{
    const __m128i zero = _mm_setzero_si128();
    const int full = (1 << side) - 1;
    __m128i bits[kBandVectors];
    while (x + 16 <= width) {
        const int vectors = std::min(kBandVectors, (width - x) / 16);
        for (int v = 0; v < vectors; ++v)
            bits[v] = zero;
        for (int r = 0; r < rows; ++r) {
            const uchar *p = a + qsizetype(r) * aStride + x;
            const uchar *q = b + qsizetype(r) * bStride + x;
            for (int v = 0; v < vectors; ++v) {
                bits[v] = _mm_or_si128(bits[v],
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * v)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * v))));
            }
        }
        for (int v = 0; v < vectors; ++v) {
            const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(bits[v], zero));
            if (same == 0xffff)
                continue;
            for (int k = 0; k < 16; k += side) {
                if (((same >> k) & full) != full)
                    marks[(x + 16 * v + k) / side] = 1;
            }
        }
        x += 16 * vectors;
    }
    return x;
}

#define OMBRIX_AVX2 __attribute__((target("avx2")))

// The same 32 columns at a time.
OMBRIX_AVX2 int markBandAvx2(
    const uchar *a, int aStride, const uchar *b, int bStride, int x, int width, int rows, int side, char *marks)
{
    const __m256i zero = _mm256_setzero_si256();
    const unsigned full = (1u << side) - 1;
    __m256i bits[kBandVectors];
    while (x + 32 <= width) {
        const int vectors = std::min(kBandVectors, (width - x) / 32);
        for (int v = 0; v < vectors; ++v)
            bits[v] = zero;
        for (int r = 0; r < rows; ++r) {
            const uchar *p = a + qsizetype(r) * aStride + x;
            const uchar *q = b + qsizetype(r) * bStride + x;
            for (int v = 0; v < vectors; ++v) {
                bits[v] = _mm256_or_si256(bits[v],
                    _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * v)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + 32 * v))));
            }
        }
        for (int v = 0; v < vectors; ++v) {
            if (_mm256_testz_si256(bits[v], bits[v]))
                continue;
            const auto same = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bits[v], zero)));
            for (int k = 0; k < 32; k += side) {
                if (((same >> k) & full) != full)
                    marks[(x + 32 * v + k) / side] = 1;
            }
        }
        x += 32 * vectors;
    }
    return x;
}

#undef OMBRIX_AVX2
#endif

// Marks `changed` (columns × rows blocks) where two planes of `width` × `height`
// samples differ, a block being `side` × `side` samples (4 or 8): band by band of
// `side` rows, the widest vectors the processor has first.
void markChangedBlocks(const uchar *a, int aStride, const uchar *b, int bStride, int width, int height, int side,
    int columns, std::vector<char> &changed, VectorCode code)
{
#if defined(__SSE2__)
    const bool avx2 = takesAvx2(code);
    const bool sse2 = code != VectorCode::plain;
#else
    Q_UNUSED(code);
#endif
    for (int top = 0, row = 0; top < height; top += side, ++row) {
        const int rows = std::min(side, height - top);
        char *marks = changed.data() + size_t(row) * size_t(columns);
        const uchar *p = a + qsizetype(top) * aStride;
        const uchar *q = b + qsizetype(top) * bStride;
        int x = 0;
#if defined(__SSE2__)
        if (avx2)
            x = markBandAvx2(p, aStride, q, bStride, x, width, rows, side, marks);
        if (sse2)
            x = markBandSse2(p, aStride, q, bStride, x, width, rows, side, marks);
#endif
        markBandTail(p, aStride, q, bStride, x, width, rows, side, marks);
    }
}

// Calls `marked(i)` for each i in [0, n) where `marks[i]` is set, passing over eight
// entries at a time where none is (most of a picture's blocks are unchanged).
template <typename Marked> void forEachMarked(const char *marks, int n, Marked &&marked)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, marks + i, sizeof word);
        if (word == 0)
            continue;
        for (int k = i; k < i + 8; ++k) {
            if (marks[k])
                marked(k);
        }
    }
    for (; i < n; ++i) {
        if (marks[i])
            marked(i);
    }
}

} // namespace

bool hasComparablePlanes(const Frame &frame)
{
    const AVFrame *f = frame.av();
    return f && f->data[0] && f->data[1] && f->data[2] && f->width > 0 && f->height > 0
        && (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P);
}

std::optional<QRegion> changedRgbTiles(
    const Frame &earlier, const Frame &later, int tile, int chromaReach, VectorCode code)
{
    if (!hasComparablePlanes(earlier) || !hasComparablePlanes(later) || tile <= 0 || tile % kBlock != 0)
        return std::nullopt;
    const AVFrame *a = earlier.av();
    const AVFrame *b = later.av();
    if (a->format != b->format || a->width != b->width || a->height != b->height)
        return std::nullopt;
    if (av::effectiveColorspace(a) != av::effectiveColorspace(b) || av::isFullRange(a) != av::isFullRange(b))
        return std::nullopt;
    const int width = a->width;
    const int height = a->height;
    const int columns = (width + kBlock - 1) / kBlock;
    const int rows = (height + kBlock - 1) / kBlock;
    std::vector<char> luma(size_t(columns) * size_t(rows));
    std::vector<char> chroma(luma.size());
    markChangedBlocks(
        a->data[0], a->linesize[0], b->data[0], b->linesize[0], width, height, kBlock, columns, luma, code);
    // A chroma block of 4 × 4 samples covers one 8 × 8 block of pixels.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane)
        markChangedBlocks(a->data[plane], a->linesize[plane], b->data[plane], b->linesize[plane], chromaWidth,
            chromaHeight, kBlock / 2, columns, chroma, code);

    // What a changed chroma block reaches, in blocks.
    const int reach = (std::max(chromaReach, 0) + kBlock - 1) / kBlock;
    std::vector<char> blocks = luma;
    for (int r = 0; r < rows; ++r) {
        forEachMarked(chroma.data() + size_t(r) * size_t(columns), columns, [&](int c) {
            for (int y = std::max(0, r - reach); y <= std::min(rows - 1, r + reach); ++y) {
                for (int x = std::max(0, c - reach); x <= std::min(columns - 1, c + reach); ++x)
                    blocks[size_t(y) * size_t(columns) + size_t(x)] = 1;
            }
        });
    }

    // Whole tiles; a band's runs of changed tiles become one rectangle each (sorted,
    // apart and of one height, as QRegion takes them).
    const int per = tile / kBlock;
    const int tileColumns = (width + tile - 1) / tile;
    std::vector<QRect> rects;
    std::vector<char> changed(static_cast<size_t>(tileColumns));
    for (int top = 0; top < height; top += tile) {
        std::fill(changed.begin(), changed.end(), 0);
        const int firstRow = top / kBlock;
        for (int r = firstRow; r < std::min(rows, firstRow + per); ++r) {
            forEachMarked(
                blocks.data() + size_t(r) * size_t(columns), columns, [&](int c) { changed[size_t(c / per)] = 1; });
        }
        appendTileRuns(changed, tile, top, std::min(tile, height - top), width, rects);
    }
    return tilesRegion(rects);
}

void appendTileRuns(
    const std::vector<char> &changed, int tile, int top, int bandHeight, int width, std::vector<QRect> &rects)
{
    const int columns = int(changed.size());
    for (int c = 0; c < columns;) {
        if (!changed[size_t(c)]) {
            ++c;
            continue;
        }
        const int first = c;
        while (c < columns && changed[size_t(c)])
            ++c;
        rects.emplace_back(first * tile, top, std::min(c * tile, width) - first * tile, bandHeight);
    }
}

QRegion tilesRegion(const std::vector<QRect> &rects)
{
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

} // namespace ombrix::media
