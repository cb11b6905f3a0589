/*
 * Turns key presses reported by a KeyGrabber into notifications naming one of two actions.
 * Registering an action expands its chord into one or two modifier masks, each grabbed in four
 * lock variants, and m_refs keeps just the masks that were won. A press comes back through the
 * grabber's callback, is queued, loses its lock bits and is looked up in m_refs. The grabs and
 * m_refs must change together, so register and unregister through the manager rather than the
 * grabber.
 */
#include "app/GlobalHotkeyManager.h"

#include "app/AppLog.h"
#include "foundation/AppEvents.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ombrix::app {

namespace {

using namespace platform::KeyModifier;

// X matches a key grab against the exact modifier state, so a grab without the lock bits would
// stay silent while Caps Lock or Num Lock is on.
constexpr quint16 kLockVariants[] = { 0, lock, numLock, quint16(lock | numLock) };
constexpr quint32 kKeysymOne = 0x31; // the top row's 1
constexpr quint32 kKeysymSix = 0x36; // the top row's 6

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(std::unique_ptr<platform::KeyGrabber> grabber, QObject *parent)
    : QObject(parent)
    , m_grabber(std::move(grabber))
{
    // The manager is also the context object of the queued call, so Qt drops a press still waiting
    // when the manager is destroyed.
    m_grabber->pressed = [this](quint32 keysym, quint16 state) {
        // Posted from a queued call: observers run after the event filter returned.
        QMetaObject::invokeMethod(
            this, [this, keysym, state] { pressed(keysym, state); }, Qt::QueuedConnection);
    };
    m_grabber->mappingChanged = [this] {
        QMetaObject::invokeMethod(
            this, [this] { regrab(); }, Qt::QueuedConnection);
    };
    // Without an application object there is no signal to connect to, and releasing the grabs is
    // left to the destructor.
    if (QCoreApplication::instance())
        connect(qApp, &QCoreApplication::aboutToQuit, this, &GlobalHotkeyManager::unregisterAll);
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    unregisterAll();
}

GlobalHotkeyManager &GlobalHotkeyManager::shared()
{
    // Never deleted, so its destructor does not run and the grabs go at aboutToQuit. The first
    // call therefore belongs after the application object exists, or that connection is not made.
    static GlobalHotkeyManager *manager = new GlobalHotkeyManager(platform::KeyGrabber::makeX11()); // until exit
    return *manager;
}

QString GlobalHotkeyManager::rawValue(Action action)
{
    return action == Action::newRecording ? QStringLiteral("newRecording") : QStringLiteral("screenshot");
}

std::optional<GlobalHotkeyManager::Action> GlobalHotkeyManager::actionFromRawValue(const QString &raw)
{
    for (Action a : { Action::newRecording, Action::screenshot }) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

GlobalHotkeyManager::Chord GlobalHotkeyManager::builtInChord(Action action)
{
    if (action == Action::newRecording)
        return { kKeysymSix, quint16(super | shift) };
    return { kKeysymOne, control };
}

bool GlobalHotkeyManager::grabAllVariants(quint32 keysym, quint16 mask)
{
    // Holds the variants won so far: a refusal at the third undoes exactly the first two.
    QList<quint16> taken;
    for (quint16 variant : kLockVariants) {
        if (!m_grabber->grab(keysym, quint16(mask | variant))) {
            // Another client holds this one: the chord would work only with some lock
            // keys, so it is not taken at all.
            for (quint16 done : taken)
                m_grabber->ungrab(keysym, quint16(mask | done));
            return false;
        }
        taken.append(variant);
    }
    return true;
}

void GlobalHotkeyManager::ungrabAllVariants(quint32 keysym, quint16 mask)
{
    for (quint16 variant : kLockVariants)
        m_grabber->ungrab(keysym, quint16(mask | variant));
}

bool GlobalHotkeyManager::registerHotkey(Action action, std::optional<Chord> custom)
{
    // The old registration goes first, so a call that fails leaves the action with no shortcut,
    // not with its previous one.
    unregisterHotkey(action);
    if (!m_grabber->available())
        return false;
    const Chord chord = custom.value_or(builtInChord(action));
    // For Ctrl+1 this gives control and control|alt, eight grabs in all. The two masks stand or
    // fall separately, so a twin held by another client does not cost the main chord.
    QList<quint16> masks { chord.modifiers };
    if (!(chord.modifiers & alt))
        masks.append(quint16(chord.modifiers | alt));
    Registration registration { chord.keysym, {} };
    for (quint16 mask : masks) {
        if (grabAllVariants(chord.keysym, mask))
            registration.masks.append(mask);
    }
    if (registration.masks.isEmpty()) {
        qCWarning(lcApp).noquote() << "the" << rawValue(action) << "shortcut could not be grabbed";
        return false;
    }
    m_refs.insert(int(action), registration);
    return true;
}

void GlobalHotkeyManager::unregisterHotkey(Action action)
{
    const auto it = m_refs.find(int(action));
    if (it == m_refs.end())
        return;
    // Copied because erasing the entry invalidates the iterator, while the masks are still needed
    // for ungrabbing.
    const Registration registration = it.value();
    m_refs.erase(it);
    for (quint16 mask : registration.masks)
        ungrabAllVariants(registration.keysym, mask);
}

void GlobalHotkeyManager::unregisterAll()
{
    unregisterHotkey(Action::newRecording);
    unregisterHotkey(Action::screenshot);
}

QList<quint16> GlobalHotkeyManager::registeredMasks(Action action) const
{
    return m_refs.value(int(action)).masks;
}

void GlobalHotkeyManager::pressed(quint32 keysym, quint16 state)
{
    // Masks are stored without lock bits: Super+Shift+6 with Caps Lock on arrives as
    // super|shift|lock and is looked up as super|shift. Other extra bits stay and prevent a match.
    const quint16 mask = state & ~(lock | numLock);
    for (auto it = m_refs.constBegin(); it != m_refs.constEnd(); ++it) {
        if (it->keysym == keysym && it->masks.contains(mask)) {
            AppEvents::shared().post(
                kTriggeredNotification, { { QStringLiteral("action"), rawValue(Action(it.key())) } });
            return;
        }
    }
}

void GlobalHotkeyManager::regrab()
{
    // The keyboard's mapping changed: the grabber dropped its grabs; take them again.
    const auto refs = m_refs;
    // Entries return only with the masks that grab again. A mask refused here is forgotten, and a
    // later mapping change does not retry it; registerHotkey() does.
    m_refs.clear();
    for (auto it = refs.constBegin(); it != refs.constEnd(); ++it) {
        Registration again { it->keysym, {} };
        for (quint16 mask : it->masks) {
            if (grabAllVariants(it->keysym, mask))
                again.masks.append(mask);
        }
        if (!again.masks.isEmpty())
            m_refs.insert(it.key(), again);
    }
}

} // namespace ombrix::app
