#pragma once

#include "library/RecordingMeta.h"
#include "media/MediaProbe.h"

#include <QList>
#include <QString>

#include <optional>

// The decision of the start-up recovery: which take folders hold a capture that was
// cut off (a forced quit during capture) and go to "Recovered". Pure, so that every
// combination is testable without files.
namespace ombrix::library {

struct TakeFolderState {
    struct Movie {
        QString fileName; // "screen.mp4" or "screen.mov"
        // What the media probe read; nothing when the file could not be opened at all.
        std::optional<media::MediaInfo> info;
    };
    // The screen movies examined: the one the record names (else the other variant), or
    // every variant present when there is no record.
    QList<Movie> movies;
    // Anything is at "meta.json".
    bool hasRecordFile = false;
    // "meta.json" decoded.
    std::optional<RecordingMeta> record;
};

// A movie that cannot be played as a take: no video track, or no finite duration above 0.
bool isUnplayableMovie(const std::optional<media::MediaInfo> &info);

// Why the folder is an interrupted capture, or nothing when it stays:
// - a folder without a screen movie stays (an import that stopped before its movie
//   was in place);
// - a screen movie that is unplayable (isUnplayableMovie) marks an interrupted
//   capture, except a sound file that an import made the take's movie on purpose (its
//   record says "import" and the movie has sound of positive length);
// - a playable movie with nothing at "meta.json" is a capture killed before its
//   record was written: recordings are fragmented, so they play up to the kill;
// - a "meta.json" that is there but does not decode is left alone, as the scan does.
std::optional<QString> interruptionReason(const TakeFolderState &state);

// "Recovered 1 unfinished recording", "Recovered 2 unfinished recordings".
QString recoveredCapturesTitle(int count);
QString recoveredCapturesDetail(const QString &recoveredFolder);

} // namespace ombrix::library
