#pragma once

#include <QSize>
#include <QtGlobal>

#include <optional>

// Plain value types of the media layer. They carry no FFmpeg type so that any
// code may include them; the wrappers translate them to and from libav's own.
namespace ombrix::media {

// A ratio of two integers: a time base (1/90000), a frame rate (30000/1001) or an
// aspect ratio. Valid when both parts are positive.
struct Rational {
    int num = 0;
    int den = 1;

    bool isValid() const { return num > 0 && den > 0; }
    double toDouble() const { return den != 0 ? double(num) / double(den) : 0.0; }
    Rational inverted() const { return { den, num }; }
    friend bool operator==(const Rational &, const Rational &) = default;
};

// A point in time, `value / timescale` seconds, on a clock chosen by the caller
// (several tracks may share one monotonic clock). Exact for frame-based times:
// frame i at 30000/1001 fps is MediaTime::ofFrame(i, {30000, 1001}).
struct MediaTime {
    qint64 value = 0;
    int timescale = 1000000;

    static MediaTime fromMicroseconds(qint64 us) { return { us, 1000000 }; }
    // Rounded to the nearest microsecond.
    static MediaTime fromSeconds(double seconds);
    static MediaTime ofFrame(qint64 index, Rational frameRate);

    double seconds() const { return timescale != 0 ? double(value) / double(timescale) : 0.0; }
    // Rounded to the nearest microsecond (halves away from zero).
    qint64 microseconds() const;
    // This time in units of `timeBase`, rounded to the nearest (halves away from zero).
    qint64 rescaled(Rational timeBase) const;

    MediaTime operator-(const MediaTime &other) const;
    friend bool operator<(const MediaTime &a, const MediaTime &b);
    friend bool operator==(const MediaTime &a, const MediaTime &b);
};

enum class MediaKind { Video, Audio, Other };

// Pixel layouts that code outside the media layer names. Bgra is 8-bit B, G, R, A in
// memory order: QImage::Format_ARGB32 / Format_RGB32 / Format_ARGB32_Premultiplied on
// little-endian machines, and the layout of X11 screen grabs.
enum class PixelFormat { Unknown, Bgra, Rgba, Rgb24, Gray8, Yuv420p, Nv12, Yuv422p, Yuv444p, Pal8 };

// Sample layouts of PCM audio. Interleaved unless the name says planar.
enum class SampleFormat {
    Unknown,
    U8,
    S16,
    S32,
    Float,
    Double,
    U8Planar,
    S16Planar,
    S32Planar,
    FloatPlanar,
    DoublePlanar
};

int bytesPerSample(SampleFormat format);
bool isPlanar(SampleFormat format);

// The layout of PCM audio handed to or taken from the media layer.
struct AudioFormat {
    int sampleRate = 48000;
    int channels = 2;
    SampleFormat sampleFormat = SampleFormat::Float;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// How a stored picture is turned to be shown upright: first mirrored left-right when
// `mirrored`, then rotated clockwise by `clockwiseDegrees` (0, 90, 180 or 270). This is
// what a movie's display matrix says; phone videos shot upright carry 90.
struct DisplayTransform {
    int clockwiseDegrees = 0;
    bool mirrored = false;

    bool isIdentity() const { return clockwiseDegrees == 0 && !mirrored; }
    bool swapsAxes() const { return clockwiseDegrees == 90 || clockwiseDegrees == 270; }
    // The size of a stored picture of `stored` pixels once shown.
    QSize displayedSize(QSize stored) const { return swapsAxes() ? stored.transposed() : stored; }
    friend bool operator==(const DisplayTransform &, const DisplayTransform &) = default;
};

// The size that fits `size` into `maxSize` keeping the aspect ratio, never larger than
// `size` itself; each side at least 1. An empty or invalid `maxSize` means no limit.
QSize fitWithin(QSize size, QSize maxSize);

} // namespace ombrix::media
