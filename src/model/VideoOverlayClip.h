#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

#include <QHashFunctions>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ombrix::model {

// A picture-in-picture item on an overlay lane: the face-camera take, an imported
// video, an image or a logo, shown in normalizedFrame (fractions of the canvas) from
// startTime for duration seconds of timeline time.
//
// Equality compares every field, the id included: numbers numerically (NaN never
// equal), rectangles exactly, an absent crop equal only to an absent crop. Build
// clips from stored or received values through make(), which keeps backgroundBlur
// within 0...1.
struct VideoOverlayClip {
    enum class MediaKind { video, image, logo };

    struct BorderColor {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 0;

        friend bool operator==(const BorderColor &, const BorderColor &) = default;
    };

    // The decoration of the frame's edge. Only `colored` carries a colour; for the
    // other cases `color` is unused and takes no part in equality.
    struct BorderStyle {
        enum class Kind { none, thinWhite, thickWhite, colored, softShadow, glowRing };

        Kind kind = Kind::none;
        BorderColor color;

        static BorderStyle none() { return { Kind::none, {} }; }
        static BorderStyle thinWhite() { return { Kind::thinWhite, {} }; }
        static BorderStyle thickWhite() { return { Kind::thickWhite, {} }; }
        static BorderStyle colored(double red, double green, double blue, double alpha)
        {
            return { Kind::colored, { red, green, blue, alpha } };
        }
        static BorderStyle softShadow() { return { Kind::softShadow, {} }; }
        static BorderStyle glowRing() { return { Kind::glowRing, {} }; }

        friend bool operator==(const BorderStyle &a, const BorderStyle &b)
        {
            return a.kind == b.kind && (a.kind != Kind::colored || a.color == b.color);
        }
    };

    QUuid id;
    double startTime = 0; // timeline seconds at which the overlay appears
    double sourceStart = 0; // seconds into the overlay's media at which playback starts
    double duration = 0; // timeline seconds the overlay stays
    QUrl url; // the overlay's media file
    QRectF normalizedFrame;
    // Rounded-corner radius; the renderers draw a circle of the shorter side when it is
    // 999 or more or at least half the shorter side less 0.5.
    double cornerRadius = 0;
    float volume = 1; // linear gain of the overlay's own sound
    QString label;
    MediaKind mediaKind = MediaKind::video;
    bool mirrored = false;
    double rotationRadians = 0;
    std::optional<QRectF> sourceCropRect; // fractions of the source picture; absent = whole
    BorderStyle borderStyle;
    int lane = 0;
    double backgroundBlur = 0; // 0...1, blur behind a segmented person; 0 = none
    bool autoFrameFaceCam = false;

    // Every field in this order (duration before sourceStart); stores them as given
    // except backgroundBlur, which clampedBackgroundBlur() keeps within 0...1.
    static VideoOverlayClip make(const QUuid &id, double startTime, double duration, double sourceStart,
        const QUrl &url, const QRectF &normalizedFrame, double cornerRadius, float volume, const QString &label,
        MediaKind mediaKind, bool mirrored, double rotationRadians, const std::optional<QRectF> &sourceCropRect,
        BorderStyle borderStyle, int lane, double backgroundBlur, bool autoFrameFaceCam);

    friend bool operator==(const VideoOverlayClip &a, const VideoOverlayClip &b);
};

// At most 1 (NaN becomes 1), then at least 0.
double clampedBackgroundBlur(double blur);

// The drawing order of overlays, shared by the preview and the export: by lane,
// lowest first, equal lanes in list order.
QList<VideoOverlayClip> sortOverlaysByLane(QList<VideoOverlayClip> overlays);

template <> struct RawNames<VideoOverlayClip::MediaKind> {
    static constexpr std::array kValues { "video", "image", "logo" };
};

size_t qHash(const VideoOverlayClip::BorderStyle &style, size_t seed = 0) noexcept;
size_t qHash(const VideoOverlayClip &clip, size_t seed = 0) noexcept;

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::VideoOverlayClip::MediaKind, "MediaKind")

namespace ombrix::json {
// An object with exactly one member named after the case: {"none": {}},
// {"colored": {"red": r, "green": g, "blue": b, "alpha": a}}, ... Decoding looks only
// at members named after a case; zero or several of them fail with a type mismatch
// "Invalid number of keys found, expected one.".
template <> struct JsonCodec<model::VideoOverlayClip::BorderStyle> {
    static model::VideoOverlayClip::BorderStyle decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::VideoOverlayClip::BorderStyle &style);
};
} // namespace ombrix::json
