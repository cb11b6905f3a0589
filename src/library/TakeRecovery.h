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
    // "capture.json" decoded, when its id names this folder: the record of a capture
    // that did not reach its stop.
    std::optional<RecordingMeta> captureRecord;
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
//   record was written (recordings are fragmented and flushed every second, so they
//   play up to the kill): it is restored when the capture left its record
//   ("capture.json"), and moves aside without one;
// - a "meta.json" that is there but does not decode is left alone, as the scan does.
std::optional<QString> interruptionReason(const TakeFolderState &state);
// A capture cut off with a playable screen movie and its capture record, and no
// "meta.json": it comes back as a take (restoredRecord).
bool isRestorableCapture(const TakeFolderState &state);

// What the side files of a capture that was cut off still hold.
struct CutOffSideTracks {
    std::optional<media::MediaInfo> webcam; // "webcam.mp4", when it opens
    std::optional<media::MediaInfo> microphone; // "mic.m4a", when it opens
    bool cursor = false; // a pointer track was kept ("cursor.json", or its journal)
};

// The record of a restored take: the capture record with the length of the screen
// movie (`movie`, playable) and the tracks that survived — system sound when the movie
// has sound, the face camera and the microphone when their files play, the pointer
// track when one was kept; a track the capture did not record stays off.
RecordingMeta restoredRecord(
    const RecordingMeta &captureRecord, const media::MediaInfo &movie, const CutOffSideTracks &sides);

// "Restored 1 recording cut off during capture", "Restored 2 recordings cut off during capture".
QString restoredCapturesTitle(int count);
QString restoredCapturesDetail();

// "Recovered 1 unfinished recording", "Recovered 2 unfinished recordings".
QString recoveredCapturesTitle(int count);
QString recoveredCapturesDetail(const QString &recoveredFolder);

} // namespace ombrix::library
