#pragma once

#include "media/HardwareDecoding.h"
#include "model/ClipComposition.h"
#include "render/DecodedFrameImage.h"

#include <QSize>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::render {

struct SceneRenderSnapshot;
class SequentialSourceFrameDecoder;

// The recording's picture for a timeline time, for the frame loop of one render of
// a frame range. The time goes through the take's screen clips to a clip and a time
// in its source file (a cut between two touching clips shows the later clip's first
// picture, as the preview does); each clip that the range touches gets an entry with the part
// of its source the range needs (plus a margin), read forward by a sequential
// decoder, and a random-access frame extractor for what the decoder cannot answer.
//
// Decoders and extractors open when their clip is first asked for and close once
// the asked time has passed the clip's span, so only the clips near the current time
// hold decoders. A clip's source file is opened only inside the take's folder: a
// name that leads out of it gets no entry (its frames show no recording).
//
// Used by one thread (the decode stage), with ascending times; the pictures it
// answers may be read by any number of threads.
class ClipFrameProvider {
public:
    // The timeline time of output frame i, as the frame loop computes it; empty: the
    // export's time map of the snapshot.
    using FrameTime = std::function<double(qint64 frame)>;

    struct Options {
        // Pictures of one decoder alive at once (its own two included); a full ring
        // makes frame() wait until holders let go.
        int livePictures = 6;
        // Threads of each decoder, and of its pictures' conversion to RGB; 0 picks
        // from the cores.
        int decoderThreads = 0;
        int conversionThreads = 0;
        // Ends waits for pictures with the export's cancelled error.
        std::stop_token stop;
        // The layer-model switch; unset reads the user-defaults key.
        std::optional<bool> unifiedLayerModel;
        // GPU decoding of the clips when asked and possible.
        media::HardwareDecoding hardware;
        // When set, the decoders' pictures say where they differ from the one before,
        // in tiles of this size (SequentialSourceFrameDecoder::Options::changeTiles).
        int changeTiles = 0;
    };

    // `maxSize` fits every picture; the range is the frames lower ..< upper. Never
    // fails: what cannot be read falls back as described on frame().
    ClipFrameProvider(const SceneRenderSnapshot &snapshot, QSize maxSize, int fps, qint64 lower, qint64 upper,
        const FrameTime &frameTime, Options options);
    ClipFrameProvider(const SceneRenderSnapshot &snapshot, QSize maxSize, int fps, qint64 lower, qint64 upper,
        const FrameTime &frameTime);
    ~ClipFrameProvider();
    ClipFrameProvider(const ClipFrameProvider &) = delete;
    ClipFrameProvider &operator=(const ClipFrameProvider &) = delete;

    // The picture at timeline time t: nothing in a gap, past the last clip or for a
    // clip without an entry. A clip's pictures end with the last one that starts
    // before its source end, so a boundary it keeps shows that one, never a frame cut
    // away after it. The decoder answers first; where it has no frame, the extractor
    // gives the frame at the source time held to one frame before the file's end. Throws the media layer's error when
    // the source cannot be read, ExportError(cancelled) when the stop token ends a wait.
    DecodedFramePtr frame(double t);

    const model::ClipComposition &composition() const { return m_composition; }
    bool hasEntry(const QUuid &clipID) const { return m_entries.count(clipID) != 0; }
    std::size_t entryCount() const { return m_entries.size(); }
    // Decoders open now; seeks and the most pictures alive at once in one decoder's
    // ring, over every decoder made so far.
    int openDecoders() const;
    int seekCount() const;
    int peakLivePictures() const;

private:
    struct Entry;
    Entry *entryFor(const model::ClipMapping &mapping);
    void closePassed(double t, const QUuid &shown);

    model::ClipComposition m_composition;
    std::map<QUuid, std::unique_ptr<Entry>> m_entries;
    QSize m_maxSize;
    double m_frameDuration = 0;
    Options m_options;
    int m_closedSeeks = 0;
    int m_closedPeak = 0;
};

} // namespace ombrix::render
