#pragma once

#include "render/DecodedFrameImage.h"

#include <QRegion>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace ombrix::render {

// Where each picture of a stream of recording pictures (those a frame loop draws, in
// its order) differs from the one before it, in square tiles, for a canvas that
// shows an earlier picture of the stream and redraws only what changed since.
// Pictures are compared pixel for pixel, so whatever made them (another clip, a seek,
// a decoder that started over) the tiles left out are the same; a picture whose
// decoder says where it differs from the last one added (its own preceding picture,
// in tiles of this size) is taken at its word. A picture of another
// size or format than the one before it changes everything. The changes of the last
// few pictures are kept. Thread safe: one thread adds, any reads.
class SourceChangeLog {
public:
    static constexpr int kTile = 64;
    static constexpr int kKept = 16;

    // Numbers `picture` as the stream's next (the last one's number again when it is
    // the same picture, 0 for none) and keeps where it differs from the last.
    std::uint64_t add(const DecodedFramePtr &picture);
    // The pixels (in the pictures' own coordinates) that may differ between pictures
    // `from` and `to` (numbers add() gave, from ≤ to), empty when none do; nothing when
    // that is not known (a number no longer kept, 0, a change of size).
    std::optional<QRegion> changedBetween(std::uint64_t from, std::uint64_t to) const;
    // Hands over the last picture added (the next one added is compared with none).
    DecodedFramePtr takeLast() { return std::exchange(m_last, nullptr); }

private:
    struct Entry {
        std::uint64_t serial = 0;
        // Nothing: everything may differ from the picture before.
        std::optional<QRegion> changes;
    };
    mutable std::mutex m_mutex;
    DecodedFramePtr m_last;
    std::uint64_t m_serial = 0;
    std::deque<Entry> m_entries;
};

// The tiles of `image` where it differs from `earlier` (the same size and format, a
// 32-bit one), as a region of whole tiles cut to the image.
QRegion changedTiles(const QImage &earlier, const QImage &image, int tile = SourceChangeLog::kTile);

} // namespace ombrix::render
