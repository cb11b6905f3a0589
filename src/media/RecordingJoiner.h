#pragma once

#include <QString>

#include <vector>

namespace ombrix::media {

// One file of a recording that was written in several parts (a camera that stopped by
// itself and was started again). `offsetSeconds` is where the part's time 0 lies on
// the first part's timeline.
struct RecordingPart {
    QString path;
    double offsetSeconds = 0;
};

// Joins the parts into one fragmented MP4 at `outputPath` by copying their packets
// (nothing is decoded or encoded again): each part keeps its place on the common
// timeline, so a pause between parts holds the last picture, and the sound of the gap
// is filled with silent AAC packets when an encoder of the same configuration exists.
// A part that starts before the previous one ended is moved later just enough to keep
// the timestamps increasing. Parts that cannot be opened (never written) are skipped.
// The result is written under a temporary name beside `outputPath` and renamed over
// it, so `outputPath` may be the first part itself.
//
// Throws MediaError: Unsupported when a part's video differs from the first part's
// (codec, size, parameter sets), so its packets cannot continue the same track;
// Open/Io/Mux on file errors. On failure `outputPath` and the parts are untouched.
void joinRecordingParts(const std::vector<RecordingPart> &parts, const QString &outputPath);

} // namespace ombrix::media
