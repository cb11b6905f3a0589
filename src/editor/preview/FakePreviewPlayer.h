#pragma once

#include "editor/preview/PreviewPlayer.h"
#include "foundation/Clock.h"

#include <QList>

#include <vector>

namespace ombrix::editor {

// A player on a clock, for tests of what drives it and for offscreen tools: it plays
// at 1x while the clock moves, finishes seeks `seekLatency` after they were asked
// (0: at the next advance of the clock), and reports the status it is told. While a
// seek is pending its time is the seek's target, as a real player's is. Pictures are
// blank frames stamped with the timeline time asked (null in a gap). Everything it
// was asked is recorded.
class FakePreviewPlayer final : public PreviewPlayer {
    Q_OBJECT
public:
    struct Seek {
        double time = 0;
        double toleranceBefore = 0;
        double toleranceAfter = 0;
        bool exact() const { return toleranceBefore == 0 && toleranceAfter == 0; }
    };

    explicit FakePreviewPlayer(Clock &clock, QObject *parent = nullptr);
    ~FakePreviewPlayer() override;

    void install(std::shared_ptr<const PlaybackBundle> bundle) override;
    std::shared_ptr<const PlaybackBundle> bundle() const override { return m_bundle; }
    PlayerItemStatus status() const override { return m_status; }
    void play() override;
    void pause() override;
    bool isPlaying() const override { return m_playing; }
    void seek(double t, double toleranceBefore, double toleranceAfter, SeekCompletion completion = {}) override;
    void cancelPendingSeeks() override;
    std::optional<double> currentTime() const override;
    void setLevels(const PlaybackLevels &levels) override { m_levels = levels; }
    PlaybackLevels levels() const override { return m_levels; }
    render::DecodedFramePtr picture(double t) const override;

    // --- Driving it ---------------------------------------------------------------
    // Sets the status and announces it.
    void setStatus(const PlayerItemStatus &status);
    void becomeReady(double duration, QSizeF videoSize = QSizeF(1920, 1080), double frameRate = 30);
    void fail(const std::optional<QString> &error);
    void setSeekLatency(Milliseconds latency) { m_seekLatency = latency; }
    // Moves the clock of play without a seek (a player that drifted).
    void setTime(double t);
    // The picture handed out for every time outside a gap (2 × 2 black until set).
    void setPictureImage(QImage image) { m_pictureImage = std::move(image); }

    // --- What it was asked ----------------------------------------------------------
    const std::vector<Seek> &seeks() const { return m_seeks; }
    int installCount() const { return m_installCount; }
    int playCount() const { return m_playCount; }
    int pauseCount() const { return m_pauseCount; }
    int cancelCount() const { return m_cancelCount; }
    void clearRecord();

private:
    double runningTime() const;
    void finishPending(bool finished);

    Clock &m_clock;
    std::shared_ptr<const PlaybackBundle> m_bundle;
    PlayerItemStatus m_status;
    PlaybackLevels m_levels;
    bool m_playing = false;
    double m_base = 0; // time at m_anchorMs (or the paused time)
    qint64 m_anchorMs = 0;
    Milliseconds m_seekLatency { 0 };
    QImage m_pictureImage;

    struct Pending {
        double time = 0;
        SeekCompletion completion;
        TimerHandle timer;
    };
    std::optional<Pending> m_pending;

    std::vector<Seek> m_seeks;
    int m_installCount = 0;
    int m_playCount = 0;
    int m_pauseCount = 0;
    int m_cancelCount = 0;
};

} // namespace ombrix::editor
