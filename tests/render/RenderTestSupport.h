/*
 * Gives render tests a printer for QString, a pixel hash and picture dump for looking at output,
 * and builders that fill the model structs from a few numbers. Times are in seconds, and the
 * builders for zooms, clips, gestures and style overrides give each object a fresh id, so two
 * equal-looking ones still differ by id. The functions are inline so that several test sources can
 * include them.
 */
#pragma once

#include "editor/model/ZoomRegion.h"
#include "media/Frame.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorInteraction.h"
#include "model/CursorStyleOverride.h"
#include "render/SceneRenderSnapshot.h"

#include <QCryptographicHash>

#include <QDir>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Sits in the global namespace because gtest finds PrintTo by argument-dependent lookup, and
// QString lives there.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ombrix::render::test {

// The SHA-1 of a 4:2:0 frame's visible pixels, row padding left out.
inline QByteArray yuv420Hash(const media::Frame &frame)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int plane = 0; plane < 3; ++plane) {
        // The chroma planes have half the rows and half the bytes: a 160x90 frame hashes 90 rows
        // of 160, then twice 45 rows of 80. The halving expects even sizes and one byte per
        // sample.
        const int rows = plane == 0 ? frame.size().height() : frame.size().height() / 2;
        const int bytes = plane == 0 ? frame.size().width() : frame.size().width() / 2;
        for (int y = 0; y < rows; ++y)
            hash.addData(QByteArrayView(frame.data(plane) + y * frame.bytesPerLine(plane), bytes));
    }
    return hash.result();
}

// Saves a rendered picture under OMBRIX_SCREENSHOT_DIR (when set), for a look at it.
inline void saveImage(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A take of the movie at `movie` in the folder `folder`: one clip from 0 to
// `trimEnd`, of the movie's `size`.
inline SceneRenderSnapshot movieTake(const QString &movie, const QString &folder, QSizeF size, double trimEnd)
{
    SceneRenderSnapshot s;
    s.videoURL = QUrl::fromLocalFile(movie);
    s.clipBaseDirectory = QUrl::fromLocalFile(folder);
    s.trimStart = 0;
    s.trimEnd = trimEnd;
    s.videoSize = size;
    return s;
}

inline editor::ZoomRegion zoom(
    double start, double end, double scale = 2, double focusX = 0.5, double focusY = 0.5, double easeSpeed = 0)
{
    // Filled by position, so the order here must follow ZoomRegion's members.
    return { QUuid::createUuid(), start, end, scale, focusX, focusY, false, easeSpeed };
}

// headOffset adds time ahead of the source span: clip(0, 3, 3) fills 6 s of the edit.
inline model::Clip clip(double sourceStart, double sourceEnd, double headOffset = 0)
{
    return { QUuid::createUuid(), QStringLiteral("screen.mp4"), sourceStart, sourceEnd, headOffset };
}

inline model::CursorInteraction gesture(model::CursorInteraction::Kind kind, double start, double end)
{
    model::CursorInteraction g;
    g.id = QUuid::createUuid();
    g.kind = kind;
    g.startTime = start;
    g.endTime = end;
    return g;
}

inline model::CursorStyleOverride styleOverride(double start, double end, model::CursorVisualStyle style,
    const QString &icon = QStringLiteral("sparkle"), const std::optional<QString> &ring = std::nullopt)
{
    return { QUuid::createUuid(), start, end, style, icon, ring };
}

} // namespace ombrix::render::test
