#pragma once

// Private to src/media: the FFmpeg headers and the small helpers every wrapper uses.
// Never include this from a public header of the media layer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/Frame.h"
#include "media/MediaError.h"
#include "media/MediaTypes.h"

#include <QLoggingCategory>
#include <QString>

#include <memory>

namespace ombrix::media {

Q_DECLARE_LOGGING_CATEGORY(lcMedia)

namespace av {

// unique_ptr deleters for the libav objects the wrappers own.
struct FormatInputDeleter {
    void operator()(AVFormatContext *c) const noexcept { avformat_close_input(&c); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext *c) const noexcept { avcodec_free_context(&c); }
};
struct SwsDeleter {
    void operator()(SwsContext *c) const noexcept { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext *c) const noexcept { swr_free(&c); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo *f) const noexcept { av_audio_fifo_free(f); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph *g) const noexcept { avfilter_graph_free(&g); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef *b) const noexcept { av_buffer_unref(&b); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool *p) const noexcept { av_buffer_pool_uninit(&p); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary *d) const noexcept { av_dict_free(&d); }
};

using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// An AVDictionary of options handed to an open call; what the call did not consume
// stays behind and can be reported.
class Options {
public:
    Options() = default;
    ~Options() { av_dict_free(&m_dict); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    void set(const char *key, const char *value) { av_dict_set(&m_dict, key, value, 0); }
    void set(const char *key, const QString &value) { set(key, value.toUtf8().constData()); }
    void set(const char *key, qint64 value) { av_dict_set_int(&m_dict, key, value, 0); }
    AVDictionary **ptr() { return &m_dict; }
    // The keys the call left unused, comma separated; empty when all were taken.
    QString unusedKeys() const;

private:
    AVDictionary *m_dict = nullptr;
};

// Throws MediaError::fromAv when `ret` is negative; returns it otherwise.
inline int check(int ret, MediaError::Kind kind, const char *call)
{
    if (ret < 0)
        throw MediaError::fromAv(kind, call, ret);
    return ret;
}

// Throws an out-of-memory MediaError when `p` is null.
template <typename T> T *checkAlloc(T *p, const char *call)
{
    if (!p)
        throw MediaError::fromAv(MediaError::Kind::Other, call, AVERROR(ENOMEM));
    return p;
}

inline AVRational toAv(Rational r)
{
    return AVRational { r.num, r.den };
}
inline Rational fromAv(AVRational r)
{
    return Rational { r.num, r.den };
}

AVPixelFormat toAv(PixelFormat format);
PixelFormat fromAvPixelFormat(int format);
AVSampleFormat toAv(SampleFormat format);
SampleFormat fromAvSampleFormat(int format);

// The url libavformat opens for a local file: always through the "file" protocol, so
// that a file name that looks like a protocol ("concat:a|b", "http:x") stays a file.
QByteArray fileUrl(const QString &path);

// The display transform that `matrix` (a stream's display-matrix side data, 9 values)
// describes; identity for none. Angles are snapped to quarter turns.
DisplayTransform displayTransformFromMatrix(const int32_t *matrix);
void displayMatrixFromTransform(const DisplayTransform &transform, int32_t matrix[9]);

// Routes libav's own log lines to "Ombrix.Media" (warnings and errors only). Idempotent.
void installLogging();

// Luma/chroma matrix and range for converting a YUV picture when the stream leaves
// them unspecified: BT.709 from 720 lines up, BT.601 below; limited range.
int effectiveColorspace(const AVFrame *frame);
bool isFullRange(const AVFrame *frame);

// Number of worker threads for libswscale slices: the cores, at most 8.
int defaultSliceThreads();

// Hands out pictures of one size and format whose buffers come back to the pool when
// the last reference goes, so that a stream of frames does not allocate (and fault in)
// fresh memory for each one. Thread safe.
class FramePool {
public:
    FramePool(int width, int height, AVPixelFormat format);
    // A frame with pooled buffers; throws on allocation failure.
    Frame get();

private:
    int m_width, m_height;
    AVPixelFormat m_format;
    int m_linesizes[4] = {};
    int m_planes = 0;
    BufferPoolPtr m_pools[4];
};

} // namespace av
} // namespace ombrix::media
