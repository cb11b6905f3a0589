#pragma once

#include "editor/preview/PlaybackBundle.h"
#include "render/DecodedFrameImage.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::editor {

// What loading the installed bundle revealed.
struct PlayerItemStatus {
    enum class Kind { unknown, readyToPlay, failed };
    Kind kind = Kind::unknown;
    // The failure's description; none for a failure that carries none.
    std::optional<QString> error;
    // Ready: the item's length (none when not finite), the picture's upright size
    // (empty when unknown) and the first screen file's frame rate (0 when unknown).
    std::optional<double> duration;
    QSizeF videoSize;
    double nominalFrameRate = 0;
};

// The sound levels the mixer applies live, per role.
struct PlaybackLevels {
    float system = 1; // the recording's own sound
    float voice = 1; // voice clips and overlay sound
    float music = 1;
    friend bool operator==(const PlaybackLevels &, const PlaybackLevels &) = default;
};

// The preview's player: plays one installed bundle at 1x, seeks, reports its clock and
// hands out the recording's picture for a timeline time. Lives on the GUI thread and
// never blocks it: opening, probing and decoding happen on its own threads, and every
// signal and completion arrives on the GUI thread.
//
// A seek's completion runs exactly once: with true once the player shows `t` (within
// the tolerances), with false when a newer seek, cancelPendingSeeks() or a new
// install interrupted it. Play stops by itself at the bundle's end time.
class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    using SeekCompletion = std::function<void(bool finished)>;

    using QObject::QObject;
    ~PreviewPlayer() override = default;

    // Replaces what plays (pausing it); the status becomes unknown and is reported
    // through statusChanged once known.
    virtual void install(std::shared_ptr<const PlaybackBundle> bundle) = 0;
    virtual std::shared_ptr<const PlaybackBundle> bundle() const = 0;
    virtual PlayerItemStatus status() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;

    // Seeks to timeline time t; the picture shown may lie up to `toleranceBefore`
    // before and `toleranceAfter` after it (0 and 0: exact).
    virtual void seek(double t, double toleranceBefore, double toleranceAfter, SeekCompletion completion = {}) = 0;
    virtual void cancelPendingSeeks() = 0;

    // The playback clock in timeline seconds; none when not finite (nothing installed).
    virtual std::optional<double> currentTime() const = 0;

    virtual void setLevels(const PlaybackLevels &levels) = 0;
    virtual PlaybackLevels levels() const = 0;

    // The recording's picture at timeline time t as the player holds it now (the
    // latest decoded at or before it); null in a gap, past the last clip or before a
    // picture for t was decoded. Never waits.
    virtual render::DecodedFramePtr picture(double t) const = 0;

Q_SIGNALS:
    void statusChanged();
    // A new picture is ready for timeline time t (after a seek, and during play).
    void frameReady(double t);
};

} // namespace ombrix::editor
