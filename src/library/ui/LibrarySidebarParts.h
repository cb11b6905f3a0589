#pragma once

#include "library/ui/LibrarySidebar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVariantAnimation>
#include <QWidget>

namespace ombrix::app {
class AppearanceManager;
class BusySpinner;
} // namespace ombrix::app

namespace ombrix::library {

// The wide New Recording pill: a plus, "New Recording", and the shortcut hint
// "Ctrl+R" at the far end. Drawn at 55 % while disabled.
class NewRecordingButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit NewRecordingButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The square import tile: the tray symbol, or an ellipsis while an import runs.
class ImportButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ImportButton(QWidget *parent = nullptr);
    void setImporting(bool importing);
    bool isImporting() const { return m_importing; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_importing = false;
};

class SidebarActionRow final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarActionRow(QWidget *parent = nullptr);
    NewRecordingButton *newRecording() const { return m_newRecording; }
    ImportButton *importButton() const { return m_import; }

private:
    NewRecordingButton *m_newRecording;
    ImportButton *m_import;
};

// The search box: a magnifying glass and a plain field on the glass surface.
// Return and Escape only give up the focus; the text stays.
class SidebarSearchField final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarSearchField(QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    // Takes the theme's current colours.
    void applyColors();

Q_SIGNALS:
    void focusedChanged(bool focused);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field;
    QWidget *m_symbol;
};

// The Recordings / Projects switch: two equal tabs in a capsule track; the current one
// on a lighter capsule. A change animates over 0.18 s, eased out.
class SidebarTabPicker final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarTabPicker(QWidget *parent = nullptr);
    SidebarTab tab() const { return m_tab; }
    void setTab(SidebarTab tab);
    // Where the highlight stands: 0 on Recordings, 1 on Projects.
    qreal highlightPosition() const { return m_position; }
    QRectF tabRect(SidebarTab tab) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void tabPressed(ombrix::library::SidebarTab tab);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SidebarTab m_tab = SidebarTab::recordings;
    qreal m_position = 0;
    QVariantAnimation m_animation;
};

// "Finish Setup" on a glass tile, or the waiting row while access is requested.
class SidebarPermissionBanner final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarPermissionBanner(QWidget *parent = nullptr);
    void setRequesting(bool requesting);
    bool isRequesting() const { return m_requesting; }
    QAbstractButton *finishSetupButton() const { return m_finishSetup; }
    QWidget *waitingRow() const { return m_waiting; }
    void applyColors();

Q_SIGNALS:
    void finishSetupPressed();

private:
    bool m_requesting = false;
    QAbstractButton *m_finishSetup;
    QWidget *m_waiting;
    QLabel *m_waitingText;
};

// The light / dark control: a sun and a moon in a capsule track; the segment of the
// current preference is highlighted ("system" highlights neither).
class AppearanceToggle final : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceToggle(app::AppearanceManager *appearance, QWidget *parent = nullptr);
    QAbstractButton *lightButton() const { return m_light; }
    QAbstractButton *darkButton() const { return m_dark; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_light;
    QAbstractButton *m_dark;
};

// Settings on the left, the appearance control on the right, a hairline above.
class SidebarBottomBar final : public QWidget {
    Q_OBJECT
public:
    SidebarBottomBar(app::AppearanceManager *appearance, QWidget *parent = nullptr);
    QAbstractButton *settingsButton() const { return m_settings; }
    AppearanceToggle *appearanceToggle() const { return m_toggle; }

Q_SIGNALS:
    void settingsPressed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_settings;
    AppearanceToggle *m_toggle;
};

} // namespace ombrix::library
