/*
 * Opens a container from a local path, memory or a network address, describes its streams and
 * hands out their packets. Opening tries the hinted demuxer, then probing, and for a local
 * fragmented MP4 that still fails, the part before its incomplete box. Inputs other than plain
 * local files are read through callbacks on Private, which enforce the end of the data, the
 * download limit and a stop request. describe() fills the stream list once after opening;
 * selection, reading and seeking then work on the same libavformat context. Format and protocol
 * whitelists, set per kind of input, limit what a container can make the library open.
 */
#include "media/Demuxer.h"

#include "media/Libav_p.h"

#include <QFile>
#include <QtEndian>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace ombrix::media {

namespace {

// Gives nothing for an unset timestamp or an unusable time base, so callers can tell an unknown
// time from zero. 45000 in units of 1/90000 gives 0.5.
std::optional<double> secondsOf(int64_t value, AVRational timeBase)
{
    if (value == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0)
        return std::nullopt;
    const double s = double(value) * av_q2d(timeBase);
    if (!std::isfinite(s))
        return std::nullopt;
    return s;
}

// Whether an MP4 keeps its samples in movie fragments: its movie box declares
// fragments ("mvex") or a fragment ("moof") follows at the top level. Reads box
// headers only.
bool scanFragmented(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    auto readHeader = [&file](qint64 at, qint64 end, qint64 &size, QByteArray &type, qint64 &headerSize) {
        // Eight bytes, size and type, are the smallest header; it must fit inside the enclosing
        // range.
        if (at + 8 > end || !file.seek(at))
            return false;
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            return false;
        // Box sizes are big-endian and include the header itself.
        size = qFromBigEndian<quint32>(head.constData());
        type = head.mid(4, 4);
        headerSize = 8;
        if (size == 1) {
            if (head.size() < 16)
                return false;
            // A size of 1 means that the real one follows the type as 64 bits, which makes the
            // header 16 bytes long.
            size = qint64(qFromBigEndian<quint64>(head.constData() + 8));
            headerSize = 16;
        } else if (size == 0) {
            // A size of 0 means that the box runs to the end of the enclosing range.
            size = end - at;
        }
        // A size below its own header would leave the walk standing still or send it backwards, so
        // it ends the scan.
        return size >= headerSize;
    };
    qint64 at = 0;
    // Jumps from box to box without reading contents. The guard bounds the work on a file made of
    // countless tiny boxes.
    for (int guard = 0; guard < 100000 && at < fileSize; ++guard) {
        qint64 size = 0, headerSize = 0;
        QByteArray type;
        if (!readHeader(at, fileSize, size, type, headerSize))
            return false;
        if (type == "moof")
            return true;
        if (type == "moov") {
            // A movie box that claims more than the file holds is searched as far as the file
            // goes.
            const qint64 end = std::min(fileSize, at + size);
            qint64 child = at + headerSize;
            for (int g = 0; g < 10000 && child < end; ++g) {
                qint64 childSize = 0, childHeader = 0;
                QByteArray childType;
                if (!readHeader(child, end, childSize, childType, childHeader))
                    break;
                if (childType == "mvex")
                    return true;
                child += childSize;
            }
            // The movie box settles the question: without "mvex" it declares no fragments, and
            // what follows is not looked at.
            return false;
        }
        at += size;
    }
    return false;
}

// Where the whole boxes of a fragmented MP4 cut short end: the start of the top-level
// box that runs past the file's end, when that box comes after the movie box; nothing
// for a file whose boxes all end inside it, or one that is not fragmented. The
// library reads every fragment's header when it opens such a file, and one cut inside
// a fragment's header fails the whole file, where everything before that fragment
// plays.
std::optional<qint64> wholeBoxesEnd(const QString &path)
{
    // Plain MP4 files are left alone; the cut is meant for files whose earlier fragments stand by
    // themselves.
    if (!scanFragmented(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 fileSize = file.size();
    bool movie = false;
    qint64 at = 0;
    for (int guard = 0; guard < 1000000 && at < fileSize; ++guard) {
        // Fewer than eight bytes remain, too few for a header: this tail is the incomplete box.
        if (at + 8 > fileSize || !file.seek(at))
            return movie ? std::optional<qint64>(at) : std::nullopt;
        const QByteArray head = file.read(16);
        qint64 size = qFromBigEndian<quint32>(head.constData());
        qint64 headerSize = 8;
        if (size == 1) {
            if (head.size() < 16)
                return movie ? std::optional<qint64>(at) : std::nullopt;
            size = qint64(qFromBigEndian<quint64>(head.constData() + 8));
            headerSize = 16;
        } else if (size == 0) {
            return std::nullopt; // runs to the end by definition
        }
        if (size < headerSize)
            return std::nullopt; // not a box: nothing to keep apart
        // Compared by subtraction because `at + size` could overflow with a 64-bit size. Example:
        // "moov" ends at 1032, "moof" at 1532, and an "mdat" of 5000 bytes starts there in a file
        // of 4000: the result is 1532.
        if (size > fileSize - at)
            return movie ? std::optional<qint64>(at) : std::nullopt;
        // Set after the size check, so a movie box that is itself cut does not count and the file
        // yields nothing.
        movie = movie || head.mid(4, 4) == "moov";
        at += size;
    }
    return std::nullopt;
}

// The protocols a network address may be read through: https over TLS, or plain http
// to a loopback host (local servers and test peers); none for anything else.
std::optional<QByteArray> networkProtocols(const QString &address)
{
    // Strict parsing rejects malformed addresses instead of repairing them.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // The names of the lower layers belong in the list too, as https is carried over tls and tcp.
    if (scheme == QLatin1String("https"))
        return QByteArrayLiteral("https,tls,tcp");
    if (scheme != QLatin1String("http"))
        return std::nullopt;
    const QString host = url.host().toLower();
    bool loopback = host == QLatin1String("localhost") || host == QLatin1String("::1");
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() == 4 && parts.first() == QLatin1String("127")) {
        loopback = true;
        for (const QString &part : parts) {
            bool ok = false;
            const int value = part.toInt(&ok);
            loopback = loopback && ok && value >= 0 && value <= 255;
        }
    }
    if (!loopback)
        return std::nullopt;
    return QByteArrayLiteral("http,tcp");
}

// The demuxers a network address may be read by: MP4/QuickTime and Matroska/WebM.
constexpr const char *kNetworkFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";

} // namespace

QSize StreamInfo::displaySize() const
{
    // Stretches the width by the pixel shape first, then applies the display transform, because
    // the aspect ratio refers to the coded orientation. 720x576 with 16:15 pixels becomes 768x576
    // before the transform.
    QSize size = codedSize;
    if (sampleAspectRatio.isValid() && sampleAspectRatio.num != sampleAspectRatio.den)
        size.setWidth(std::max(1, int(std::lround(size.width() * sampleAspectRatio.toDouble()))));
    return displayTransform.displayedSize(size);
}

// Frees an I/O context made by avio_alloc_context. The buffer is taken from the context, since the
// library may have replaced the one it was given.
struct AvioDeleter {
    void operator()(AVIOContext *c) const noexcept
    {
        if (c)
            av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

// For a connection opened with avio_open2, which must be closed and not merely freed.
struct RemoteDeleter {
    void operator()(AVIOContext *c) const noexcept { avio_closep(&c); }
};

// The state behind a Demuxer and the I/O callbacks of its custom inputs. The callbacks receive
// this object's address as `opaque`, so it must not move; moving a Demuxer passes on the pointer
// and leaves the object in place. Members are destroyed in reverse order: the format context goes
// first, then the I/O context it reads through, then the connection, file or bytes beneath.
struct Demuxer::Private {
    QString path;
    // In-memory input: the bytes, the read position and their I/O context, which
    // outlives the format context (declared before it, destroyed after it).
    QByteArray memory;
    qint64 memoryPosition = 0;
    // A fragmented MP4 cut short, read up to the end of its last whole box.
    std::unique_ptr<QFile> clipped;
    // Acts as the file's size for readClipped() and seekClipped().
    qint64 clippedEnd = 0;
    // Network input: the connection, read through `avio`, which counts what it reads.
    Options::Network network;
    // The whitelist from networkProtocols(), used for the connection and for the container.
    QByteArray protocols;
    std::unique_ptr<AVIOContext, RemoteDeleter> remote;
    // Counts bytes received over the whole life of the object. Neither a seek nor a new opening
    // attempt resets it, so bytes read twice count twice.
    qint64 remoteBytes = 0;
    // Lets read() tell the limit from an ordinary end or a network error.
    bool capReached = false;
    std::unique_ptr<AVIOContext, AvioDeleter> avio;
    av::FormatInputPtr format;
    // One flag per stream known at opening; read() drops packets of the others.
    std::vector<bool> selected;
    bool fragmented = false;
    bool analysed = false; // the stream parameters were completed while opening

    // Custom reads must report the end as AVERROR_EOF; a plain 0 is not the library's sign for it.
    static int readMemory(void *opaque, uint8_t *buffer, int size)
    {
        auto *self = static_cast<Private *>(opaque);
        const qint64 left = self->memory.size() - self->memoryPosition;
        if (left <= 0)
            return AVERROR_EOF;
        const int n = int(std::min<qint64>(left, size));
        std::memcpy(buffer, self->memory.constData() + self->memoryPosition, size_t(n));
        self->memoryPosition += n;
        return n;
    }

    static int64_t seekMemory(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<Private *>(opaque);
        const qint64 size = self->memory.size();
        // With AVSEEK_SIZE the library asks for the length and expects the position to stay.
        // AVSEEK_FORCE is only a hint added to `whence`, so it is masked off.
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return size;
        qint64 target = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            target += self->memoryPosition;
            break;
        case SEEK_END:
            target += size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        // The position just behind the last byte is allowed; a read there reports the end.
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        self->memoryPosition = target;
        return target;
    }

    static int readClipped(void *opaque, uint8_t *buffer, int size)
    {
        auto *self = static_cast<Private *>(opaque);
        // Stops at the last whole box although the file goes on, so the library never meets the
        // incomplete one.
        const qint64 left = self->clippedEnd - self->clipped->pos();
        if (left <= 0)
            return AVERROR_EOF;
        const qint64 n = self->clipped->read(reinterpret_cast<char *>(buffer), std::min<qint64>(left, size));
        if (n < 0)
            return AVERROR(EIO);
        return n == 0 ? AVERROR_EOF : int(n);
    }

    static int64_t seekClipped(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<Private *>(opaque);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return self->clippedEnd;
        qint64 target = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            target += self->clipped->pos();
            break;
        case SEEK_END:
            target += self->clippedEnd;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0 || target > self->clippedEnd || !self->clipped->seek(target))
            return AVERROR(EINVAL);
        return target;
    }

    // Polled by the library during blocking network calls; a nonzero result makes them give up.
    // This is how a stop request reaches a thread waiting for the server.
    static int interrupted(void *opaque)
    {
        return static_cast<Private *>(opaque)->network.stop.stop_requested() ? 1 : 0;
    }

    static int readRemote(void *opaque, uint8_t *buffer, int size)
    {
        auto *self = static_cast<Private *>(opaque);
        const qint64 left = self->network.maxBytes - self->remoteBytes;
        if (left <= 0) {
            self->capReached = true;
            return AVERROR(EFBIG);
        }
        // Takes what has arrived instead of waiting for a full buffer. Near the limit the request
        // shrinks: with 2000 bytes left, a 65536-byte request asks for 2000.
        const int n = avio_read_partial(self->remote.get(), buffer, int(std::min<qint64>(left, size)));
        if (n > 0)
            self->remoteBytes += n;
        return n == 0 ? AVERROR_EOF : n;
    }

    static int64_t seekRemote(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<Private *>(opaque);
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
            return avio_size(self->remote.get());
        // Seeks are passed on to the connection; whether they succeed depends on the server.
        return avio_seek(self->remote.get(), offset, whence & ~AVSEEK_FORCE);
    }

    // The connection to the address, once; later attempts start again at its beginning.
    int connectRemote()
    {
        // The seek returns the new position, 0, or a negative error; the minimum turns this into
        // the usual return code.
        if (remote)
            return int(std::min<int64_t>(avio_seek(remote.get(), 0, SEEK_SET), 0));
        av::Options options;
        options.set("protocol_whitelist", QString::fromLatin1(protocols));
        // Both timeout options are given in microseconds.
        const qint64 micros = qint64(network.timeout.count()) * 1000;
        options.set("rw_timeout", micros);
        options.set("timeout", micros);
        options.set("reconnect", qint64(0));
        const AVIOInterruptCB interrupt { &Private::interrupted, this };
        AVIOContext *raw = nullptr;
        const int ret = avio_open2(&raw, path.toUtf8().constData(), AVIO_FLAG_READ, &interrupt, options.ptr());
        if (ret >= 0)
            remote.reset(raw);
        return ret;
    }

    // A format context reading through `read` and `seek` with a fresh I/O context of
    // ours (kept in `avio`); nothing when memory runs out.
    AVFormatContext *customInput(int (*read)(void *, uint8_t *, int), int64_t (*seek)(void *, int64_t, int))
    {
        constexpr int kBufferSize = 64 * 1024;
        // Frees the previous attempt's context, so no open format context may still be using it.
        avio.reset();
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
        if (!buffer)
            return nullptr;
        // The zero makes the context read-only, hence no write callback. `this` becomes the
        // `opaque` of the read and seek callbacks.
        avio.reset(avio_alloc_context(buffer, kBufferSize, 0, this, read, nullptr, seek));
        if (!avio) {
            // The context takes over the buffer only when it was created; until then it is freed
            // here.
            av_free(buffer);
            return nullptr;
        }
        AVFormatContext *raw = avformat_alloc_context();
        if (!raw)
            return nullptr;
        raw->pb = avio.get();
        // Tells the library that the I/O context is not its own, so closing the input leaves it to
        // `avio`.
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        return raw;
    }

    // Opens the input with `format` (none: probing). Memory input gets a fresh I/O
    // context at its start for every attempt.
    int open(const AVInputFormat *inputFormat)
    {
        av::Options openOptions;
        AVFormatContext *raw = nullptr;
        int ret = 0;
        if (network.enabled) {
            ret = connectRemote();
            if (ret < 0)
                return ret;
            raw = customInput(&Private::readRemote, &Private::seekRemote);
            if (!raw)
                return AVERROR(ENOMEM);
            // Passes on whether the server allows seeking, so that the demuxer does not count on
            // jumps the connection cannot make.
            avio->seekable = remote->seekable;
            raw->interrupt_callback = { &Private::interrupted, this };
            openOptions.set("format_whitelist", kNetworkFormats);
            openOptions.set("protocol_whitelist", QString::fromLatin1(protocols));
            openOptions.set("formatprobesize", qint64(64 * 1024));
            // Probing and stream analysis are bounded to 1 MiB and two seconds of media, so
            // opening does not download a large part of a video.
            openOptions.set("probesize", qint64(1024 * 1024));
            openOptions.set("analyzeduration", qint64(2'000'000));
            ret = avformat_open_input(&raw, nullptr, inputFormat, openOptions.ptr());
        } else if (path.isNull()) {
            // A null path marks memory input. The public constructor turns a null path into an
            // empty one, so it never lands here by accident.
            memoryPosition = 0;
            raw = customInput(&Private::readMemory, &Private::seekMemory);
            if (!raw)
                return AVERROR(ENOMEM);
            // Bytes from elsewhere: audio containers only, and no other input opened
            // on their say.
            openOptions.set("format_whitelist", "mp3,aac,wav,ogg,flac,mov,mp4,matroska,webm");
            openOptions.set("protocol_whitelist", "none");
            ret = avformat_open_input(&raw, nullptr, inputFormat, openOptions.ptr());
        } else if (clipped) {
            // An earlier attempt may have left the file anywhere.
            if (!clipped->seek(0))
                return AVERROR(EIO);
            raw = customInput(&Private::readClipped, &Private::seekClipped);
            if (!raw)
                return AVERROR(ENOMEM);
            // The cut position comes from walking MP4 boxes, so no other format makes sense here.
            openOptions.set("format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2");
            openOptions.set("protocol_whitelist", "none");
            ret = avformat_open_input(&raw, nullptr, inputFormat, openOptions.ptr());
        } else {
            // Local files only: a container must not make us open a network address or
            // another file it names.
            openOptions.set("protocol_whitelist", "file");
            const QByteArray url = av::fileUrl(path);
            ret = avformat_open_input(&raw, url.constData(), inputFormat, openOptions.ptr());
        }
        // On failure avformat_open_input has already freed the context, so `format` takes it over
        // on success only.
        if (ret >= 0)
            format.reset(raw);
        return ret;
    }

    // Whether the hinted demuxer made sense of the input: a stream it can describe.
    bool hasUsableStream()
    {
        // Noted so that describe() does not analyse the streams a second time. openHinted() clears
        // it when it discards this attempt.
        analysed = true;
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return false;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters *p = format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0)
                return true;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0)
                return true;
        }
        return false;
    }

    // Tries up to three ways to open and throws the last error if none works. An unknown or empty
    // hint goes straight to probing; so does a hinted demuxer that opened the input but found no
    // stream with usable parameters.
    void openHinted(const QString &hint)
    {
        const AVInputFormat *hinted = hint.isEmpty() ? nullptr : av_find_input_format(hint.toUtf8().constData());
        int ret = hinted ? open(hinted) : -1;
        if (ret >= 0 && !hasUsableStream()) {
            // The format context must be closed before the next attempt, which replaces the I/O
            // context under it.
            format.reset();
            analysed = false;
            ret = -1;
        }
        if (!hinted || ret < 0)
            ret = open(nullptr);
        // The repair needs a local file that can be walked by path, so network and memory input
        // are left out.
        if (ret < 0 && !network.enabled && !path.isEmpty() && !clipped) {
            // A recording cut inside a fragment's header: what comes before it.
            if (const std::optional<qint64> end = wholeBoxesEnd(path)) {
                auto file = std::make_unique<QFile>(path);
                if (file->open(QIODevice::ReadOnly)) {
                    // Setting `clipped` is what makes the next open() read through the shortened
                    // view.
                    clipped = std::move(file);
                    clippedEnd = *end;
                    ret = open(nullptr);
                    if (ret < 0) {
                        // Undone from the top down: the format reads through `avio`, and `avio`
                        // reads from `clipped`.
                        format.reset();
                        avio.reset();
                        clipped.reset();
                    }
                }
            }
        }
        if (ret < 0)
            throw MediaError::fromAv(MediaError::Kind::Open, "avformat_open_input", ret);
    }
};

// Leaves the path null, which open() takes as memory input; fromBytes() fills in the bytes before
// opening.
Demuxer::Demuxer()
    : d(std::make_unique<Private>())
{
}

Demuxer::Demuxer(const QString &path)
    : Demuxer(path, Options {})
{
}

Demuxer::Demuxer(const QString &path, Options options)
    : d(std::make_unique<Private>())
{
    av::installLogging();
    d->path = path.isNull() ? QString(QLatin1String("")) : path;
    if (options.network.enabled) {
        // Checked before a connection is made, so a refused address is never contacted.
        const std::optional<QByteArray> protocols = networkProtocols(d->path);
        if (!protocols) {
            throw MediaError(MediaError::Kind::Open,
                QStringLiteral("only https addresses, or http to this computer, are read from a server"));
        }
        d->network = options.network;
        d->protocols = *protocols;
    }
    try {
        d->openHinted(options.formatHint);
    } catch (const MediaError &) {
        // A stopped call fails with whatever error the library had at that moment, so the stop
        // request itself decides that this was a cancellation.
        if (d->network.enabled && d->network.stop.stop_requested())
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("stopped"));
        throw;
    }
    describe(std::move(options));
}

Demuxer Demuxer::fromBytes(QByteArray data, Options options)
{
    av::installLogging();
    Demuxer demuxer;
    demuxer.d->memory = std::move(data);
    demuxer.d->openHinted(options.formatHint);
    demuxer.describe(std::move(options));
    // Set last: until now a null path has told open() to read from memory and describe() not to
    // scan a file.
    demuxer.d->path = QStringLiteral("memory");
    return demuxer;
}

// Completes the parameters where needed and copies them into `m_streams`, so later queries need
// not touch libavformat's structures.
void Demuxer::describe(Options options)
{
    AVFormatContext *raw = d->format.get();
    const bool mp4 = isMp4Family();
    bool analyse = options.analysis == Options::Analysis::Always;
    if (options.analysis == Options::Analysis::Automatic) {
        // MP4 headers normally describe their streams, so the slower analysis is spared unless a
        // picture size, sample rate or channel count is absent. Other formats are analysed at
        // once.
        analyse = !mp4;
        for (unsigned i = 0; !analyse && i < raw->nb_streams; ++i) {
            const AVCodecParameters *p = raw->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0))
                analyse = true;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0))
                analyse = true;
        }
    }
    if (analyse && !d->analysed)
        av::check(avformat_find_stream_info(raw, nullptr), MediaError::Kind::Open, "avformat_find_stream_info");
    // The scan opens the file by its path, which memory and network input do not have.
    if (mp4 && !d->path.isNull() && !d->network.enabled)
        d->fragmented = scanFragmented(d->path);

    d->selected.assign(raw->nb_streams, true);
    m_streams.reserve(raw->nb_streams);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream *st = raw->streams[i];
        const AVCodecParameters *p = st->codecpar;
        StreamInfo info;
        info.index = int(i);
        info.kind = p->codec_type == AVMEDIA_TYPE_VIDEO ? MediaKind::Video
            : p->codec_type == AVMEDIA_TYPE_AUDIO       ? MediaKind::Audio
                                                        : MediaKind::Other;
        // Cover art appears as a video stream; the mark lets bestStream() and durationSeconds()
        // pass over it.
        info.attachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        info.codecName = QString::fromUtf8(avcodec_get_name(p->codec_id));
        int profile = p->profile;
        // MP4 headers are not analysed: an H.264 stream's profile is the second byte of
        // its avcC record.
        if (profile == FF_PROFILE_UNKNOWN && p->codec_id == AV_CODEC_ID_H264 && p->extradata_size >= 4
            && p->extradata[0] == 1)
            profile = p->extradata[1];
        if (const char *name = avcodec_profile_name(p->codec_id, profile))
            info.codecProfile = QString::fromUtf8(name);
        info.timeBase = av::fromAv(st->time_base);
        info.startSeconds = secondsOf(st->start_time, st->time_base);
        info.durationSeconds = secondsOf(st->duration, st->time_base);
        // Zero or negative means unknown here, so that it does not pass for a real length.
        if (info.durationSeconds && *info.durationSeconds <= 0)
            info.durationSeconds.reset();
        info.bitRate = p->bit_rate;
        info.frameCount = st->nb_frames;
        if (info.kind == MediaKind::Video) {
            // The size as coded; displaySize() derives the shown one from it and the two fields
            // below.
            info.codedSize = QSize(p->width, p->height);
            info.sampleAspectRatio
                = av::fromAv(st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : p->sample_aspect_ratio);
            info.displayTransform = av::displayTransformFromMatrix(
                reinterpret_cast<const int32_t *>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
            info.nominalFrameRate = av::fromAv(st->r_frame_rate);
            info.averageFrameRate = av::fromAv(st->avg_frame_rate);
            const int entries = avformat_index_get_entries_count(st);
            // Without a count in the header, the entries indexed so far stand in for it.
            if (info.frameCount <= 0)
                info.frameCount = entries;
            // Fragmented files carry no frame rate in their headers: take the spacing
            // of the samples from the first to the last.
            if (!info.averageFrameRate.isValid() && entries > 1) {
                const AVIndexEntry *first = avformat_index_get_entry(const_cast<AVStream *>(st), 0);
                const AVIndexEntry *last = avformat_index_get_entry(const_cast<AVStream *>(st), entries - 1);
                if (first && last && last->timestamp > first->timestamp) {
                    AVRational r;
                    // Intervals divided by elapsed time, where n entries span n - 1 intervals.
                    // With 301 entries 1001 ticks apart at 1/30000: 300 * 30000 / 300300 =
                    // 30000/1001, about 29.97. The bound keeps both terms within int.
                    av_reduce(&r.num, &r.den, int64_t(entries - 1) * st->time_base.den,
                        (last->timestamp - first->timestamp) * st->time_base.num, 1 << 30);
                    info.averageFrameRate = av::fromAv(r);
                }
            }
            if (!info.nominalFrameRate.isValid())
                info.nominalFrameRate = info.averageFrameRate;
        } else if (info.kind == MediaKind::Audio) {
            info.sampleRate = p->sample_rate;
            info.channels = p->ch_layout.nb_channels;
        }
        // One entry per stream in container order, so a position in the list equals the
        // libavformat stream index.
        m_streams.push_back(info);
    }
}

Demuxer::~Demuxer() = default;
Demuxer::Demuxer(Demuxer &&) noexcept = default;
Demuxer &Demuxer::operator=(Demuxer &&) noexcept = default;

const QString &Demuxer::path() const
{
    return d->path;
}

QString Demuxer::formatName() const
{
    return QString::fromUtf8(d->format->iformat->name);
}

bool Demuxer::isMp4Family() const
{
    // Compares the demuxer's full name list, which is the same for MP4, QuickTime and their
    // relatives.
    return qstrcmp(d->format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

bool Demuxer::isFragmentedMp4() const
{
    return d->fragmented;
}

int Demuxer::streamCount() const
{
    return int(m_streams.size());
}

const StreamInfo &Demuxer::stream(int index) const
{
    // An index out of range throws std::out_of_range; a negative one becomes a huge value and is
    // caught too.
    return m_streams.at(size_t(index));
}

int Demuxer::bestStream(MediaKind kind) const
{
    if (kind == MediaKind::Other)
        return -1;
    const AVMediaType type = kind == MediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const int best = av_find_best_stream(d->format.get(), type, -1, -1, nullptr, 0);
    // The library may choose cover art as the best video stream. In that case the first real
    // stream of the kind is taken instead.
    if (best >= 0 && !m_streams[size_t(best)].attachedPicture)
        return best;
    for (const StreamInfo &s : m_streams) {
        if (s.kind == kind && !s.attachedPicture)
            return s.index;
    }
    return -1;
}

std::optional<double> Demuxer::durationSeconds() const
{
    const AVFormatContext *f = d->format.get();
    // The container's own duration wins; it is in microseconds, so 5500000 gives 5.5. Otherwise
    // the longest audio or video stream counts, without its start offset.
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0)
        return double(f->duration) / AV_TIME_BASE;
    std::optional<double> longest;
    for (const StreamInfo &s : m_streams) {
        if (s.attachedPicture || s.kind == MediaKind::Other || !s.durationSeconds)
            continue;
        const double end = *s.durationSeconds;
        if (!longest || end > *longest)
            longest = end;
    }
    return longest;
}

// Replaces the earlier selection. An index that matches no stream has no effect, and an empty list
// leaves read() nothing to return.
void Demuxer::selectOnly(const std::vector<int> &streamIndices)
{
    AVFormatContext *f = d->format.get();
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const bool on = std::find(streamIndices.begin(), streamIndices.end(), int(i)) != streamIndices.end();
        d->selected[i] = on;
        // `discard` lets the demuxer skip the data early; `selected` makes sure in read() that no
        // unwanted packet gets through.
        f->streams[i]->discard = on ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

bool Demuxer::read(Packet &packet)
{
    for (;;) {
        packet.reset();
        const int ret = av_read_frame(d->format.get(), packet.av());
        if (ret == AVERROR_EOF)
            return false;
        if (ret < 0) {
            // A file cut off inside a sample ends there; anything else is a real error,
            // as is the end of what may be read from a server.
            if (d->capReached)
                throw MediaError(MediaError::Kind::Io, QStringLiteral("the most a video may send was read"));
            // Tested after the limit, because a read refused there may look like the end of the
            // input as well.
            if (avio_feof(d->format->pb))
                return false;
            throw MediaError::fromAv(MediaError::Kind::Io, "av_read_frame", ret);
        }
        const int index = packet.streamIndex();
        // A stream that turns up after opening has no flag, so its packets are dropped rather than
        // looked up out of range.
        if (index >= 0 && size_t(index) < d->selected.size() && d->selected[size_t(index)])
            return true;
    }
}

// Moves the read position to a keyframe at or before the time, so callers decode forward from
// there and first flush their decoders. A negative index leaves the choice of stream to the
// library; otherwise it must name an existing stream.
void Demuxer::seek(double seconds, int streamIndex)
{
    AVFormatContext *f = d->format.get();
    int64_t target;
    if (streamIndex >= 0) {
        const AVRational tb = f->streams[streamIndex]->time_base;
        // Goes through whole microseconds into the stream's units: 2.5 s at 1/90000 becomes
        // 225000.
        target = av_rescale_q(int64_t(std::llround(seconds * 1e6)), AVRational { 1, 1000000 }, tb);
        const int64_t start = f->streams[streamIndex]->start_time;
        // A stream may begin later than the time asked for; a target before its first timestamp
        // could find no keyframe and fail.
        if (start != AV_NOPTS_VALUE && target < start)
            target = start;
    } else {
        target = int64_t(std::llround(seconds * AV_TIME_BASE));
    }
    av::check(av_seek_frame(f, streamIndex, target, AVSEEK_FLAG_BACKWARD), MediaError::Kind::Io, "av_seek_frame");
}

// Looks into the index built so far and does not move the read position. A side stays empty when
// the index holds no keyframe there.
Demuxer::KeyframeNeighbours Demuxer::keyframesAround(double seconds, int streamIndex) const
{
    KeyframeNeighbours result;
    AVFormatContext *f = d->format.get();
    if (streamIndex < 0 || streamIndex >= int(f->nb_streams) || !std::isfinite(seconds))
        return result;
    AVStream *stream = f->streams[streamIndex];
    const AVRational tb = stream->time_base;
    if (tb.num <= 0 || tb.den <= 0)
        return result;
    const int64_t target = av_rescale_q(int64_t(std::llround(seconds * 1e6)), AVRational { 1, 1000000 }, tb);
    const auto entryAt = [&](int flags) -> std::optional<double> {
        // Without AVSEEK_FLAG_ANY the search settles on keyframes. With some at 0, 2 and 4 s, a
        // time of 3 gives 2 and 4, and a time of 2 gives 2 for both.
        const int index = av_index_search_timestamp(stream, target, flags);
        if (index < 0)
            return std::nullopt;
        const AVIndexEntry *entry = avformat_index_get_entry(stream, index);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME))
            return std::nullopt;
        return secondsOf(entry->timestamp, tb);
    };
    result.atOrBefore = entryAt(AVSEEK_FLAG_BACKWARD);
    result.atOrAfter = entryAt(0);
    return result;
}

AVFormatContext *Demuxer::av() const
{
    // Still owned by the Demuxer: valid as long as it lives, and not to be closed by the caller.
    return d->format.get();
}

} // namespace ombrix::media
