#pragma once

#include "foundation/Clock.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::recording {

inline constexpr auto kTeleprompterOpacityKey = "ombrixTeleprompterTextPlateOpacity";
inline constexpr auto kTeleprompterFontSizeKey = "ombrixTeleprompterFontSize";
inline constexpr auto kTeleprompterScrollSpeedKey = "ombrixTeleprompterScrollSpeed";
inline constexpr auto kTeleprompterFrameKey = "ombrixTeleprompterFrame";

// Where the teleprompter panel goes, as pure functions over the screens' available
// areas in Qt's screen space (origin top left, y growing downwards).
namespace TeleprompterGeometry {

constexpr double kDefaultFontSize = 30;
constexpr double kDefaultScrollSpeed = 42;
constexpr double kMaximumPlateOpacity = 0.35;
// The smallest the panel can be.
constexpr QSizeF kMinimumSize { 420, 180 };
// A stored frame smaller than this is not used.
constexpr QSizeF kMinimumStoredSize { 320, 140 };
// The area a default frame is placed in when there is no screen.
constexpr QRectF kFallbackScreen { 0, 0, 1280, 800 };

// A stored opacity as it reads back: missing or not a number gives 0; forced into
// 0…0.35.
double storedOpacity(std::optional<double> stored);

// At most 820 × 260 (at least 420 × 180, and 80 less than the area), centred
// horizontally, its top 84 below the top of `mainAvailable`.
QRectF defaultFrame(std::optional<QRectF> mainAvailable);

// Keeps a 20-point margin inside the first available area the frame touches (else
// `mainAvailable`), grows it to the minimum size and shrinks it to the area less 40
// (never below the minimum). Unchanged when there is no screen.
QRectF clampToVisibleScreen(const QRectF &frame, const QList<QRectF> &available, std::optional<QRectF> mainAvailable);

// The stored text as a frame: nothing when it is missing, unreadable or smaller
// than 320 × 140; otherwise the frame clamped onto a screen.
std::optional<QRectF> savedFrame(
    const std::optional<QString> &stored, const QList<QRectF> &available, std::optional<QRectF> mainAvailable);

QString frameToString(const QRectF &frame);

} // namespace TeleprompterGeometry

// The window that shows the script. Made by the controller on the first show and
// kept until the process ends; it reports every move and resize to saveFrame().
class TeleprompterPanel {
public:
    virtual ~TeleprompterPanel() = default;
    // Shows the panel above other windows without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual QRectF frame() const = 0;
};

class TeleprompterController;

struct TeleprompterEnvironment {
    Clock *clock = nullptr; // the system clock when none
    UserDefaults *defaults = nullptr; // the standard domain when none
    // Makes the panel with `frame` as its frame; without it nothing is shown (the
    // state still follows).
    std::function<std::unique_ptr<TeleprompterPanel>(TeleprompterController &, const QRectF &frame)> makePanel;
    // The screens' available areas and the main one's; the application's screens
    // when unset.
    std::function<QList<QRectF>()> availableAreas;
    std::function<std::optional<QRectF>()> mainAvailableArea;
};

// The floating teleprompter: the script, the three reading settings (stored as they
// change), the panel and the auto-scroll. One per process, on the GUI thread. The
// new-recording sheet's switch reads isVisible() and calls setVisible(); the editor
// and voiceover call show()/hide()/toggle().
class TeleprompterController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString script READ script WRITE setScript NOTIFY scriptChanged)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double scrollSpeed READ scrollSpeed WRITE setScrollSpeed NOTIFY scrollSpeedChanged)
    Q_PROPERTY(bool isAutoScrolling READ isAutoScrolling WRITE setAutoScrolling NOTIFY isAutoScrollingChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
    Q_PROPERTY(double scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
public:
    // The panel factory the application installs (the window lives with the widgets).
    static void setDefaultPanelFactory(decltype(TeleprompterEnvironment::makePanel) factory);

    explicit TeleprompterController(TeleprompterEnvironment environment = {}, QObject *parent = nullptr);
    ~TeleprompterController() override;

    QString script() const { return m_script; }
    bool isVisible() const { return m_isVisible; }
    double opacity() const { return m_opacity; }
    double fontSize() const { return m_fontSize; }
    double scrollSpeed() const { return m_scrollSpeed; }
    bool isAutoScrolling() const { return m_isAutoScrolling; }
    bool isEditing() const { return m_isEditing; }
    double scrollOffset() const { return m_scrollOffset; }

    void setScript(const QString &script);
    // Each assignment of a setting is stored at once, as given.
    void setOpacity(double opacity);
    void setFontSize(double size);
    void setScrollSpeed(double speed);
    void setAutoScrolling(bool on);
    void setScrollOffset(double offset);
    // The sheet's switch: true shows, false hides.
    void setVisible(bool visible);

    void show();
    void hide();
    void toggle();
    void toggleAutoScroll();
    void toggleEditing();
    void resetScroll();
    void clampScrollOffset(double maxOffset);

    void startScrollTimer();
    void stopScrollTimer();
    void tick();
    void advance(double dt);
    // Stores the panel's frame; the panel calls it on every move and resize.
    void saveFrame();

    bool hasScrollTimer() const { return m_timerRunning; }
    TeleprompterPanel *panel() const { return m_panel.get(); }

Q_SIGNALS:
    void scriptChanged();
    void isVisibleChanged();
    void opacityChanged();
    void fontSizeChanged();
    void scrollSpeedChanged();
    void isAutoScrollingChanged();
    void isEditingChanged();
    void scrollOffsetChanged();

private:
    void createPanel();
    void scheduleNextTick();
    void setEditing(bool on);
    void setIsVisible(bool visible);

    TeleprompterEnvironment m_env;
    Clock *m_clock;
    UserDefaults *m_defaults;
    QString m_script;
    bool m_isVisible = false;
    double m_opacity = 0;
    double m_fontSize = TeleprompterGeometry::kDefaultFontSize;
    double m_scrollSpeed = TeleprompterGeometry::kDefaultScrollSpeed;
    bool m_isAutoScrolling = false;
    bool m_isEditing = false;
    double m_scrollOffset = 0;
    std::unique_ptr<TeleprompterPanel> m_panel;
    bool m_timerRunning = false;
    TimerHandle m_timer;
    qint64 m_timerStart = 0;
    qint64 m_frameCount = 0;
    std::optional<qint64> m_lastScrollTick;
};

} // namespace ombrix::recording
