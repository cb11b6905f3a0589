#pragma once

#include "platform/KeyGrabber.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ombrix::app {

// The two optional system-wide shortcuts. Each press of a registered chord posts
// "app.ombrix.kova.globalHotkeyTriggered" on AppEvents with {"action": raw value}, one
// turn of the event loop later. A chord is grabbed with every lock variant (none,
// Caps Lock, Num Lock, both) and counts only when all four grab; each action also
// gets its twin with Alt held unless its chord already holds Alt. GUI thread; one
// process-wide instance.
class GlobalHotkeyManager final : public QObject {
    Q_OBJECT
public:
    enum class Action { newRecording, screenshot };
    struct Chord {
        quint32 keysym;
        quint16 modifiers; // platform::KeyModifier bits
        bool operator==(const Chord &) const = default;
    };

    static inline const QString kTriggeredNotification = QStringLiteral("app.ombrix.kova.globalHotkeyTriggered");

    explicit GlobalHotkeyManager(std::unique_ptr<platform::KeyGrabber> grabber, QObject *parent = nullptr);
    ~GlobalHotkeyManager() override;

    static GlobalHotkeyManager &shared();

    static QString rawValue(Action action);
    static std::optional<Action> actionFromRawValue(const QString &raw);
    // Super+Shift+6 and Ctrl+1.
    static Chord builtInChord(Action action);

    // Replaces the action's registrations with the chord (its built-in one by default)
    // and its Alt twin; true when at least one of them is live.
    bool registerHotkey(Action action, std::optional<Chord> custom = std::nullopt);
    void unregisterHotkey(Action action);
    void unregisterAll();
    // The modifier masks live for an action, in registration order.
    QList<quint16> registeredMasks(Action action) const;

private:
    struct Registration {
        quint32 keysym;
        QList<quint16> masks;
    };
    bool grabAllVariants(quint32 keysym, quint16 mask);
    void ungrabAllVariants(quint32 keysym, quint16 mask);
    void pressed(quint32 keysym, quint16 state);
    void regrab();

    std::unique_ptr<platform::KeyGrabber> m_grabber;
    QHash<int, Registration> m_refs;
};

} // namespace ombrix::app
