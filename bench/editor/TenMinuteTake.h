/*
 * Writes a complete take into a temporary folder as soon as it is constructed, then hands out what
 * an editor needs to open it: paths, the video URL, the metadata and a bundle of services. The
 * sidecar and captions go through the editor's own state and encoders rather than hand-written
 * JSON, so the files have the layout the program itself writes. services() lends pointers to
 * members of the struct, so the struct must outlive every editor opened on it.
 */
#pragma once

// A generated ten-minute take for the editor benchmarks: a 60 Hz pointer track with a
// click every 3 s, and an edited sidecar (20 clips, 300 captions, a speed ramp) with
// its captions file, beside placeholder media files.
#include "editor/state/EditorSidecarFile.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "model/CaptionSegment.h"
#include "services/ToastCenter.h"

#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace ombrix::bench {

constexpr double kTakeSeconds = 600;

struct TenMinuteTake {
    // Declared first, so it is destroyed last: the folder is deleted only after the settings
    // object, whose file lies inside it, is gone.
    QTemporaryDir dir;
    QString folder;
    // Must stay above toasts, which is constructed on this clock and has to be destroyed before
    // it.
    VirtualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<app::ToastCenter> toasts;
    library::RecordingMeta meta;

    TenMinuteTake()
    {
        folder = dir.path();
        defaults = std::make_unique<UserDefaults>(folder + QStringLiteral("/defaults.conf"));
        toasts = std::make_unique<app::ToastCenter>(clock);
        for (const char *name : { "screen.mp4", "mic.m4a", "webcam.mp4" })
            files::writeAtomically(folder + QLatin1Char('/') + QLatin1String(name), QByteArray(1024, '\0'));

        // 36,000 samples at 60 Hz, a click every 3 s.
        library::CursorTelemetry track;
        track.sampleHz = 60;
        for (qint64 i = 0; i < static_cast<qint64>(kTakeSeconds * 60); ++i) {
            const double s = i / 60.0;
            // Sample 180 lies at 3 s, so it is stamped 3000 ms and starts a press that lasts
            // through sample 185, a tenth of a second. Both coordinates swing between 0.2 and 0.8.
            track.points.append({ static_cast<qint64>(std::llround(s * 1000)), 0.5 + 0.3 * std::sin(s / 7),
                0.5 + 0.3 * std::cos(s / 5), i % 180 < 6 });
        }
        library::writeCursorTelemetry(track, path("cursor.json"));

        // An edited take: cut into clips, with overlays, voice clips and captions.
        editor::EditorState edited(QUuid::createUuid(), videoURL(), std::nullopt);
        edited.setDuration(kTakeSeconds);
        QList<model::Clip> clips;
        for (int i = 0; i < 20; ++i)
            clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 30.0, i * 30.0 + 28, 0 });
        edited.setClips(clips);
        edited.setTrimEnd(560);
        QList<model::CaptionSegment> captions;
        for (int i = 0; i < 300; ++i) {
            model::CaptionSegment c { QUuid::createUuid(), i * 2.0, i * 2.0 + 1.8,
                QStringLiteral("a caption of words") };
            // The last word runs from 1.2 to 1.55 s after the caption's start, inside its 1.8 s.
            for (int w = 0; w < 4; ++w)
                c.words.append({ c.start + w * 0.4, c.start + w * 0.4 + 0.35, QStringLiteral("word") });
            captions.append(c);
        }
        edited.setCaptions(captions);
        edited.setSpeedRamps({ { QUuid::createUuid(), 10, 20, 2 } });
        // Taken after all the setters above, so that the sidecar carries every edit.
        library::writeProjectSidecar(edited.makeSidecar(), path("sidecar.json"));
        files::writeAtomically(path("captions.json"), model::encodeCaptionsFile(captions));

        meta.id = QUuid::createUuid();
        meta.durationMs = static_cast<qint64>(kTakeSeconds * 1000);
        meta.hasMicrophone = true;
        meta.hasWebcam = true;
        meta.hasCursor = true;
    }

    QString path(const char *name) const { return folder + QLatin1Char('/') + QLatin1String(name); }
    QUrl videoURL() const { return QUrl::fromLocalFile(path("screen.mp4")); }

    editor::EditorServices services()
    {
        editor::EditorServices s;
        s.clock = &clock;
        s.defaults = defaults.get();
        s.toasts = toasts.get();
        return s;
    }
};

} // namespace ombrix::bench
