#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QString>

#include <memory>

struct AVCodecContext;

namespace ombrix::media {

class Demuxer;
class PicturePool;

// Decodes one stream of a Demuxer in software. Video decodes on frame and slice
// threads; frames come out in presentation order with `pts` (the best-effort
// timestamp) in the stream's time base, which each frame also carries.
//
//   Decoder decoder(demuxer, index);
//   while (demuxer.read(packet)) { if (packet.streamIndex() == index) { decoder.send(packet);
//       while (decoder.receive(frame)) use(frame); } }
//   decoder.sendEndOfStream(); while (decoder.receive(frame)) use(frame);
class Decoder {
public:
    struct Options {
        // Decoder threads; 0 lets libavcodec pick from the cores.
        int threads = 0;
        // One thread per frame adds a frame of latency per thread; single-frame
        // extraction asks for slice threads only.
        bool frameThreads = true;
        // A DRM render node ("/dev/dri/renderD128") to decode video on through VAAPI;
        // empty: software. Pictures are copied back to memory (NV12) as they come out.
        // Opening throws MediaError(Decode) when the device or codec refuses.
        QString vaapiDevice;
        // Video frames are decoded into buffers of this pool (one that never waits)
        // instead of libavcodec's own, which come from malloc and stay in the arenas of
        // the threads that decoded them once freed. For the decoders of a long-lived
        // process whose memory must leave with them; empty: libavcodec's buffers.
        std::shared_ptr<PicturePool> framePool;
    };

    // Throws MediaError(Unsupported) when no decoder exists for the stream's codec and
    // MediaError(Decode) when it cannot be opened.
    Decoder(const Demuxer &demuxer, int streamIndex);
    Decoder(const Demuxer &demuxer, int streamIndex, Options options);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    int streamIndex() const { return m_streamIndex; }
    MediaKind kind() const;
    Rational timeBase() const;
    QString codecName() const;
    bool isHardware() const;

    // Feeds one compressed packet. A packet the codec rejects as damaged is skipped
    // (counted in damagedPackets()), so a glitch does not end playback; other errors
    // throw MediaError(Decode). Call receive() until it returns false before the next send.
    void send(const Packet &packet);
    // No more packets: the decoder hands out what it still holds.
    void sendEndOfStream();
    // The next decoded frame; false when the decoder needs more input or is drained.
    bool receive(Frame &frame);
    // True once everything has come out after sendEndOfStream().
    bool isDrained() const { return m_drained; }
    // Forgets buffered data, after a seek; the decoder accepts packets again.
    void flush();

    int damagedPackets() const { return m_damagedPackets; }
    AVCodecContext *av() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    int m_streamIndex = -1;
    bool m_drained = false;
    int m_damagedPackets = 0;
};

} // namespace ombrix::media
