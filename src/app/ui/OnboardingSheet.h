#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

class PageDots;
class ShortcutRow;
class SurfaceButton;

struct OnboardingPage {
    enum class Kind { standard, shortcuts };
    QString symbol;
    QString eyebrow;
    QString title;
    QString body;
    QString cta;
    Kind kind = Kind::standard;

    static const QList<OnboardingPage> &pages();
};

// The first-run walkthrough: four cards, the last offering the two global shortcuts.
// It ends only through finish() ("Skip" on any card, the primary button on the last;
// the window manager's close counts as "Skip"), which records the outcome, marks
// onboarding done and, once the shortcuts card was reached, stores its switches.
// Return presses the primary; Escape does nothing. Window-modal, 540 × 460 points.
class OnboardingSheet final : public QDialog {
    Q_OBJECT
public:
    static inline const QString kCompletedKey = QStringLiteral("ombrix.onboarding.completedV1");

    // `defaults` null: the standard domain.
    explicit OnboardingSheet(QWidget *parent, UserDefaults *defaults = nullptr);

    int page() const { return m_page; }
    void advance();
    void back();
    void finish();

    SurfaceButton *primaryButton() const { return m_primary; }
    SurfaceButton *backButton() const { return m_back; }
    QPushButton *skipButton() const { return m_skip; }
    ShortcutRow *quickRecordRow() const { return m_quickRecord; }
    ShortcutRow *screenshotRow() const { return m_screenshotRow; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPage();
    UserDefaults &defaults() const;

    UserDefaults *m_defaults;
    int m_page = 0;
    bool m_shownReported = false;
    bool m_finished = false;
    QLabel *m_eyebrow;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_body;
    QWidget *m_shortcuts;
    ShortcutRow *m_quickRecord;
    ShortcutRow *m_screenshotRow;
    QPushButton *m_skip;
    SurfaceButton *m_back;
    SurfaceButton *m_primary;
    PageDots *m_dots;
};

} // namespace ombrix::app
