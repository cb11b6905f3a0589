/*
 * Numbers the pictures of a stream and answers which tiles changed between two of those numbers.
 * add() stores one entry per new picture, holding its difference from the picture before, taken
 * from the decoder's map or from changedTiles. changedBetween() unites the entries lying between
 * the two numbers. The mutex covers the entries that both sides use, while the last picture
 * belongs to the adding thread.
 */
#include "render/compose/SourceChangeLog.h"

#include "media/PictureChanges.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ombrix::render {

QRegion changedTiles(const QImage &earlier, const QImage &image, int tile)
{
    const int width = image.width();
    const int height = image.height();
    // Rounded up, so a width of 130 with tiles of 64 gives 3 columns, the last one 2 pixels wide.
    const int columns = (width + tile - 1) / tile;
    const int bytesPerPixel = image.depth() / 8;
    std::vector<QRect> rects;
    std::vector<char> changed(size_t(std::max(columns, 0)));
    for (int top = 0; top < height; top += tile) {
        const int rows = std::min(tile, height - top);
        std::fill(changed.begin(), changed.end(), 0);
        // Counts the tiles of this row not yet found different. At zero the remaining lines need
        // no comparing.
        int open = columns;
        for (int y = top; y < top + rows && open > 0; ++y) {
            const uchar *a = earlier.constScanLine(y);
            const uchar *b = image.constScanLine(y);
            for (int c = 0; c < columns; ++c) {
                if (changed[size_t(c)])
                    continue;
                const int left = c * tile;
                const size_t bytes = size_t(std::min(tile, width - left)) * size_t(bytesPerPixel);
                const size_t offset = size_t(left) * size_t(bytesPerPixel);
                if (std::memcmp(a + offset, b + offset, bytes) != 0) {
                    changed[size_t(c)] = 1;
                    --open;
                }
            }
        }
        media::appendTileRuns(changed, tile, top, rows, width, rects);
    }
    return media::tilesRegion(rects);
}

std::uint64_t SourceChangeLog::add(const DecodedFramePtr &picture)
{
    if (!picture || picture->image.isNull())
        return 0;
    // The last picture and the count are the adding thread's own: only the kept
    // changes are shared, and the comparison runs outside the lock.
    if (m_last && picture == m_last)
        return m_serial;
    // An entry's changes start out unset, meaning everything may differ. They stay so for the
    // first picture, after takeLast(), and after a change of size or format.
    Entry entry;
    entry.serial = m_serial + 1;
    const QImage &image = picture->image;
    if (m_last) {
        const QImage &last = m_last->image;
        if (last.size() == image.size() && last.format() == image.format() && image.depth() == 32) {
            // The decoder's own map when it is relative to the last picture, else the
            // pictures compared.
            const std::optional<DecodedFrameImage::Changes> &known = picture->changes;
            // A decoder's map counts only if it starts from the very picture added last. After a
            // skipped picture or a switch of decoder it would describe other differences, so the
            // pixels are compared instead.
            if (known && picture->decoder != 0 && picture->decoder == m_last->decoder && known->since == m_last->number
                && known->tile == kTile)
                entry.changes = known->tiles;
            else
                entry.changes = changedTiles(last, image);
        }
    }
    m_last = picture;
    std::lock_guard lock(m_mutex);
    m_serial = entry.serial;
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > size_t(kKept))
        m_entries.pop_front();
    return m_serial;
}

std::optional<QRegion> SourceChangeLog::changedBetween(std::uint64_t from, std::uint64_t to) const
{
    if (from == 0 || to == 0 || to < from)
        return std::nullopt;
    // Equal numbers need no entry, so this holds even for a picture whose entry has been dropped.
    if (from == to)
        return QRegion();
    std::lock_guard lock(m_mutex);
    // Entry n describes the step from n - 1 to n, so the entry of `from` itself is not needed.
    // With 5 to 20 kept, from = 4 can be answered and from = 3 cannot.
    if (m_entries.empty() || m_entries.front().serial > from + 1 || m_entries.back().serial < to)
        return std::nullopt;
    QRegion region;
    for (const Entry &entry : m_entries) {
        if (entry.serial <= from || entry.serial > to)
            continue;
        // One unknown step makes the whole span unknown.
        if (!entry.changes)
            return std::nullopt;
        region += *entry.changes;
    }
    return region;
}

} // namespace ombrix::render
