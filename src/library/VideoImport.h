#pragma once

#include "library/RecordingMeta.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

// The pieces of the library's video import (RecordingLibrary::importVideo): how an
// outside file becomes a take's "screen.mp4", how the result is measured and which
// record it gets. The decisions are pure; writeImportMovie() and importMeasurement()
// block and run off the GUI thread.
namespace ombrix::library {

// Name of the copy while it is being made, inside the take's folder.
inline constexpr QLatin1String kImportingMovieFileName("screen.importing.mp4");

// What happens to one track of the source.
enum class ImportTrack {
    none, // the source has no such track
    copy, // its packets go into the MP4 unchanged (H.264/HEVC video, AAC sound)
    transcode, // decoded and encoded again (H.264 video, AAC sound)
};

struct ImportPlan {
    // The source is used byte for byte: an MPEG-4/QuickTime file whose tracks are all
    // copyable.
    bool copyFile = false;
    ImportTrack video = ImportTrack::none;
    ImportTrack audio = ImportTrack::none;
    friend bool operator==(const ImportPlan &, const ImportPlan &) = default;
};

// The plan for a source in an MPEG-4 family container or not, with the libavcodec
// names of its first video and first sound track (empty: none). A source with
// neither has no plan.
std::optional<ImportPlan> planVideoImport(
    bool mp4FamilyContainer, const QString &videoCodec, const QString &audioCodec);

// How far an import has come, from 0 to 1: the share of the source copied, or of its
// length converted. Called on the thread that writes the movie, rising, at most about
// once per percent.
using ImportProgress = std::function<void(double fraction)>;

// Writes the take's movie for `source` at `destination` (a new file): a copy, a remux
// or a transcode to MP4 after planVideoImport(). Throws media::MediaError when the
// source is not media or cannot be converted, LibraryError when it cannot be copied,
// and LibraryError of kind `cancelled` once `stop` is requested (checked between
// blocks of the copy and between packets). A partly written destination is left for
// the caller to remove. With `moveSource` (a file the caller made for the import and
// gives up, on the destination's volume) a source that would be copied as it is is
// renamed into place instead; the source is copied when the rename fails.
void writeImportMovie(const QString &source, const QString &destination, const ImportProgress &progress = {},
    std::stop_token stop = {}, bool moveSource = false);

// What the record says of an imported movie.
struct ImportMeasurement {
    // The first video track's size as stored (pixel aspect applied, display rotation
    // not applied), or 1920 x 1080 at 30 fps for a file without video.
    int displayWidth = 1920;
    int displayHeight = 1080;
    int fps = 30;
    // Duration in seconds x 1000, truncated toward zero.
    qint64 durationMs = 0;
    bool hasAudio = false;
    friend bool operator==(const ImportMeasurement &, const ImportMeasurement &) = default;
};

// Measures the movie at `path` with the media probe. Throws media::MediaError when
// it cannot be opened, has neither video nor sound, or has no finite duration above 0.
ImportMeasurement importMeasurement(const QString &path);

// The record's frame rate for a measured rate, taken as a single-precision number:
// rounded to the nearest (halves away from zero) and at least 1 when above 0 and
// finite; 30 otherwise (and for a rate beyond any frame rate a record can hold).
// 29.97 gives 30, 23.976 gives 24, 2.5 gives 3, 0.4 gives 1.
int importFrameRate(double rate);

// The title of a take imported from `sourcePath`: the file name without its last
// extension, trimmed; the whole file name, untrimmed, when that leaves nothing.
QString importTitle(const QString &sourcePath);

// The saved record of an import: without `prepared` a fresh record (`id`, created
// `now`, every optional absent, no microphone); with one, a copy of it. Either way
// the measured values, no webcam, no cursor, no click capture and source kind
// "import"; a prepared title that is not blank stays as it is, otherwise the title
// comes from the file name.
RecordingMeta importedRecordingMeta(const ImportMeasurement &measured, const QString &sourcePath,
    const std::optional<RecordingMeta> &prepared, const QUuid &id, const QDateTime &now);

} // namespace ombrix::library
