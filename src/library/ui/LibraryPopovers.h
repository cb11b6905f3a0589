#pragma once

#include "export/ExportEntry.h"
#include "library/RecordingMeta.h"

#include <QAbstractButton>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QVBoxLayout;

namespace ombrix::library {

class LibraryBrowser;

// One row of a row popover: a symbol (or a platform badge) in a 16-point column, the
// title, and on coming-soon rows the caption "Coming soon"; the hover lift of the
// theme. Coming-soon rows are drawn at 55 % and take no clicks.
class PopoverRow final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        std::optional<exporting::SocialPlatform> badge;
        QString title;
        bool comingSoon = false;
    };
    PopoverRow(Look look, QWidget *parent = nullptr);
    const Look &look() const { return m_look; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

// The move popover of a take: every project (a check on the take's current one, the
// first holding it), "Remove from Project" when it is filed, and "New Project…"; each
// action closes the popover.
void buildMovePopover(
    QVBoxLayout &list, LibraryBrowser &browser, const RecordingMeta &meta, std::function<void()> close);

// The share popover: "Send via Email" and the coming-soon platforms; the send closes
// the popover in every case.
void buildSharePopover(
    QVBoxLayout &list, LibraryBrowser &browser, const RecordingMeta &meta, std::function<void()> close);

// The row menu's "Share" submenu: "Send via Email", then the coming-soon platforms,
// disabled.
void buildShareMenu(QMenu &menu, LibraryBrowser &browser, const RecordingMeta &meta);

// The coming-soon platforms, in the lists' order, with their popover titles.
struct ComingSoonPlatform {
    exporting::SocialPlatform platform;
    const char *title;
    const char *menuTitle;
};
extern const ComingSoonPlatform kComingSoonPlatforms[4];

} // namespace ombrix::library
