#pragma once

#include "media/Decoder.h"

#include <QString>

#include <functional>
#include <memory>

namespace ombrix::media {

class Demuxer;

// Asks a video reader to decode on the GPU (VAAPI through libavcodec) when the
// machine has a render node. A hardware decoder that fails to open, or fails on its
// first frames, gives way to the software decoder with a log line; the pictures are
// the same either way.
struct HardwareDecoding {
    using Opener = std::function<std::unique_ptr<Decoder>(const Demuxer &, int stream, const Decoder::Options &)>;

    bool enabled = false;
    // The render node; empty: the machine's own when it has one.
    QString device;
    // Opens the hardware decoder (options.vaapiDevice set); throws to refuse. Empty:
    // a Decoder on the device. Tests inject failing ones.
    Opener opener;
};

} // namespace ombrix::media
