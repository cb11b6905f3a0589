#pragma once

#include "editor/TakeFixture.h"

#include "editor/panels/DesktopBackgroundView.h"
#include "services/KovaTheme.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

namespace ombrix::panels::test {

// A real editor state over a take folder of its own, opened as the editor opens a
// take (sidecar, captions, autosave), on the fixture's virtual clock and toasts.
class PanelTake : public editor::test::TakeFixture {
public:
    PanelTake()
        : state(open(editor::test::takeMeta()))
    {
    }
    QStringList toastTitles() const
    {
        QStringList titles;
        for (const auto &toast : toasts.toasts())
            titles.append(toast.title);
        return titles;
    }

    std::unique_ptr<editor::EditorState> state;
};

// Forces an appearance for as long as it lives.
struct AppearanceScope {
    explicit AppearanceScope(app::Appearance appearance) { app::KovaTheme::setAppearanceOverride(appearance); }
    ~AppearanceScope() { app::KovaTheme::setAppearanceOverride(std::nullopt); }
};

// Lets every background picture inside `widget` finish rendering.
inline bool waitForPictures(QWidget &widget, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        bool rendering = false;
        for (auto *view : widget.findChildren<editor::DesktopBackgroundView *>())
            rendering = rendering || view->isRendering();
        if (!rendering)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

// Shows `widget` at its size hint, lets it settle and saves it under `name` with the
// appearance's suffix.
inline void screenshot(QWidget &widget, const QString &name, app::Appearance appearance)
{
    widget.adjustSize();
    widget.show();
    waitForPictures(widget);
    QCoreApplication::processEvents();
    ombrix::test::saveScreenshot(
        &widget, name + (appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
}

} // namespace ombrix::panels::test
