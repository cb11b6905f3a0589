#pragma once

#include "model/SourceDurationProbe.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <optional>

namespace ombrix::model {

// Durations of clip source files by path, measured once per file.
//
// A measured duration is kept only when it is finite and greater than 0, and then
// for the life of the cache (a file rewritten in place keeps its first duration).
// Anything else (not media, unreadable, zero, infinite, NaN) answers nothing and is
// measured again on the next ask. The map is guarded by a mutex so the shared
// instance may be asked from any thread; the probe runs outside the lock and blocks
// the asking thread while the file is opened.
class ClipSourceDurationCache {
public:
    explicit ClipSourceDurationCache(SourceDurationProbe probe = defaultSourceDurationProbe());
    ClipSourceDurationCache(const ClipSourceDurationCache &) = delete;
    ClipSourceDurationCache &operator=(const ClipSourceDurationCache &) = delete;

    // The process-wide cache, created on first use with the default probe.
    static ClipSourceDurationCache &shared();

    std::optional<double> duration(const QString &path);
    // A local file URL; any other URL answers nothing without measuring.
    std::optional<double> duration(const QUrl &fileUrl);
    // The stored duration of `path` without measuring: for painting, which must not
    // open files. Nothing until some thread has measured the file.
    std::optional<double> cachedDuration(const QString &path) const;

private:
    SourceDurationProbe m_probe;
    mutable QMutex m_mutex;
    QHash<QString, double> m_durations;
};

} // namespace ombrix::model
