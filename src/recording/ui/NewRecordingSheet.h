#pragma once

#include "recording/NewRecordingSheetModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ombrix::platform {
class DesktopSourceChooser;
class ScreenCapture;
} // namespace ombrix::platform
namespace ombrix::capture {
class SourceThumbnailLoader;
}

namespace ombrix::recording {

class NewRecordingSheet;

enum class NewRecordingSheetAlertChoice { openSettings, recordWithTopBar, cancel };
// Shows the Accessibility alert and reports the choice (asynchronously is fine).
using NewRecordingSheetAlertPresenter = std::function<void(QWidget *parent, const QString &title,
    const QString &message, std::function<void(NewRecordingSheetAlertChoice)> done)>;

// The sheet's lower sections, placed in its column below the source area; each may be
// null (nothing is placed).
struct NewRecordingSheetSections {
    QWidget *options = nullptr;
    QWidget *inputs = nullptr;
    QWidget *footer = nullptr;
};
using NewRecordingSheetSectionFactory
    = std::function<NewRecordingSheetSections(NewRecordingSheetModel &model, QWidget *parent)>;

struct NewRecordingSheetOptions {
    // The shared loader when none.
    capture::SourceThumbnailLoader *thumbnails = nullptr;
    // Where icons are read; the process-wide capture when none. Shared, because a read
    // in flight may outlive the sheet.
    std::shared_ptr<platform::ScreenCapture> capture;
    // A message box when none.
    NewRecordingSheetAlertPresenter alert;
    // The sections of the sheet's lower half; none when not given.
    NewRecordingSheetSectionFactory sections;
    // Opened for a request of another program: shown over the main window without
    // taking the focus from the application in use (so not modal, which would be
    // activated), with no default button, and Start takes no keyboard focus, so that
    // only a click on Start records (a stray Return does nothing).
    bool forOutsideRequest = false;
    // Where the desktop's own dialog chooses what to record (a Wayland session): the
    // sheet then shows what was shared in place of the grid. Unset: the session's
    // (ScreenCapture::desktopChooser() on Wayland, none on X11); set to null: none.
    std::optional<platform::DesktopSourceChooser *> desktopChooser;
};

class SourceGridView;
class SourceSearchField;
class KindPill;
class DesktopSharePanel;

// The new-recording sheet: a window-modal, frameless dialog over the main window in
// which the user picks a display, a window or an application and how to record it,
// bound to a NewRecordingSheetModel. It calls the start handler at most once and then
// closes; closing it any other way starts nothing. Catalog loads, icon reads and
// thumbnails run on workers.
class NewRecordingSheet : public QDialog {
    Q_OBJECT
public:
    using AlertChoice = NewRecordingSheetAlertChoice;
    using AlertPresenter = NewRecordingSheetAlertPresenter;
    using Sections = NewRecordingSheetSections;
    using SectionFactory = NewRecordingSheetSectionFactory;
    using Options = NewRecordingSheetOptions;

    NewRecordingSheet(NewRecordingSheetModel::Environment environment, RecordingSourceKind initialKind,
        NewRecordingSheetModel::StartHandler onStart, QWidget *parent = nullptr, Options options = {});
    ~NewRecordingSheet() override;

    // Opens a sheet over `parent` that deletes itself when it closes.
    static NewRecordingSheet *present(QWidget *parent, NewRecordingSheetModel::Environment environment,
        RecordingSourceKind initialKind, NewRecordingSheetModel::StartHandler onStart, Options options = {});

    NewRecordingSheetModel &model() const { return *m_model; }

    // --- what tests and the sections look at ------------------------------------------
    enum class AreaState { loading, permissionPanel, chooser };
    AreaState areaState() const;
    QString permissionExplanation() const;
    QPushButton *primaryPermissionButton() const { return m_primaryButton; }
    QPushButton *recheckButton() const { return m_recheckButton; }
    QPushButton *relaunchButton() const { return m_relaunchButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QToolButton *closeButton() const { return m_closeButton; }
    QList<KindPill *> kindPills() const { return m_pills; }
    SourceSearchField *searchField() const { return m_search; }
    SourceGridView *grid() const { return m_grid; }
    // On a Wayland session, what stands in the grid's place.
    DesktopSharePanel *sharePanel() const { return m_sharePanel; }
    QWidget *loadingSpinner() const { return m_spinner; }
    const QHash<QString, QImage> &sourceIcons() const { return m_icons; }

    // The explanation of the permission panel for the model's load error.
    static QString permissionExplanation(const NewRecordingSheetModel &model);

Q_SIGNALS:
    // The icons of the current snapshot arrived.
    void iconsLoaded();

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void buildHeader(QVBoxLayout *column);
    void buildKindPicker(QVBoxLayout *column);
    QWidget *buildPermissionPanel();
    QWidget *buildChooser();
    void addDivider(QVBoxLayout *column);
    void refresh();
    void refreshGrid();
    void applyColors();
    void loadIcons();
    void showAccessibilityAlert();

    NewRecordingSheetModel *m_model = nullptr;
    Options m_options;
    platform::DesktopSourceChooser *m_desktopChooser = nullptr;
    DesktopSharePanel *m_sharePanel = nullptr;
    bool m_started = false;
    bool m_appeared = false;
    quint64 m_iconGeneration = 0;
    QHash<QString, QImage> m_icons;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    QList<KindPill *> m_pills;
    QStackedWidget *m_area = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_panelSymbol = nullptr;
    QLabel *m_panelTitle = nullptr;
    QLabel *m_panelText = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QPushButton *m_recheckButton = nullptr;
    QPushButton *m_relaunchButton = nullptr;
    SourceSearchField *m_search = nullptr;
    QWidget *m_searchRow = nullptr;
    SourceGridView *m_grid = nullptr;
    QList<QWidget *> m_dividers;
};

// One pill of the kind picker: symbol and title in a capsule, orange when selected.
class KindPill : public QAbstractButton {
    Q_OBJECT
public:
    KindPill(RecordingSourceKind kind, QWidget *parent);
    RecordingSourceKind kind() const { return m_kind; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    static QString title(RecordingSourceKind kind);
    static QString symbol(RecordingSourceKind kind);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    RecordingSourceKind m_kind;
    bool m_selected = false;
};

} // namespace ombrix::recording
