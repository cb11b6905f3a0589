#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ombrix::media {

// A libavfilter graph with named inputs fed by the caller and named outputs the caller
// drains: "[a][b]amix=inputs=2[out]", "split[x][y];[x]palettegen[p];[y][p]paletteuse".
// A graph with one input and one output may leave its labels out ("in" and "out").
// Not thread safe.
class FilterGraph {
public:
    struct Input {
        QString name = QStringLiteral("in");
        MediaKind kind = MediaKind::Video;
        // Video.
        QSize size;
        PixelFormat pixelFormat = PixelFormat::Unknown;
        Rational sampleAspectRatio { 1, 1 };
        // Audio.
        AudioFormat audioFormat;
        // Units of the frames' pts.
        Rational timeBase { 1, 90000 };
        // libav's own pixel or sample format number, set by like(); when set it wins over
        // pixelFormat / audioFormat.sampleFormat (decoders produce formats outside those).
        int nativeFormat = -1;

        // An input shaped like `frame` (size, format, time base), so that decoder output
        // in any libav pixel or sample format can be fed.
        static Input like(const Frame &frame, QString name = QStringLiteral("in"));
        // An audio input of PCM in `format` with pts in `timeBase`.
        static Input audio(AudioFormat format, Rational timeBase, QString name = QStringLiteral("in"))
        {
            Input input;
            input.name = std::move(name);
            input.kind = MediaKind::Audio;
            input.audioFormat = format;
            input.timeBase = timeBase;
            return input;
        }
    };
    struct Output {
        QString name = QStringLiteral("out");
        MediaKind kind = MediaKind::Video;
        // When set, the graph converts its result to this format.
        std::optional<PixelFormat> pixelFormat;
        std::optional<AudioFormat> audioFormat;

        // An audio output converted to `format`.
        static Output audio(AudioFormat format, QString name = QStringLiteral("out"))
        {
            Output output;
            output.name = std::move(name);
            output.kind = MediaKind::Audio;
            output.audioFormat = format;
            return output;
        }
    };

    // Throws MediaError(Other) when the description does not parse or connect.
    FilterGraph(const QString &description, std::vector<Input> inputs, std::vector<Output> outputs, int threads = 0);
    ~FilterGraph();
    FilterGraph(const FilterGraph &) = delete;
    FilterGraph &operator=(const FilterGraph &) = delete;

    // Feeds `frame` (a new reference; the caller keeps its frame) to input `input`.
    void push(int input, const Frame &frame);
    // No more frames on `input`.
    void pushEnd(int input);
    // No more frames on `input`, which ends at `endPts` (the input's time base): the end
    // of its last frame, so that rate filters cover that frame's whole duration.
    void pushEnd(int input, qint64 endPts);
    // The next frame of output `output`; false when the graph needs more input or the
    // output has ended (isEnded). Frames carry the output's time base.
    bool pull(int output, Frame &frame);
    bool isEnded(int output) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
