#pragma once

#include "editor/model/CinematicFocusSource.h"
#include "editor/model/ZoomRegion.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace ombrix::editor {

// The focus script of a cinematic-mode video: what the zoom camera reads (the
// detection at a time, through CinematicFocusSource) and the zooms the script's
// decisions make for a take. An implementation is immutable once loaded and safe to
// ask from several threads.
class CinematicTracker : public CinematicFocusSource {
public:
    // One region per focus decision between 0 and `duration`, each at `scale` with
    // its focus at the middle of the decided rectangle; empty without decisions.
    virtual QList<ZoomRegion> zoomRegions(double duration, double scale) const = 0;
};

// Finds the focus script of a video. Called off the GUI thread; gives nothing for a
// video that is not cinematic or cannot be read.
class CinematicTrackerLoader {
public:
    virtual ~CinematicTrackerLoader() = default;
    virtual std::shared_ptr<const CinematicTracker> load(const QUrl &videoURL) const = 0;
};

// This platform records no cinematic-mode video: the loader answers nothing at once,
// without opening the file.
std::shared_ptr<const CinematicTrackerLoader> platformCinematicTrackerLoader();

} // namespace ombrix::editor
