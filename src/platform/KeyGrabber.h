#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace ombrix::platform {

// X modifier bits of a key chord.
namespace KeyModifier {
inline constexpr quint16 shift = 0x0001;
inline constexpr quint16 lock = 0x0002; // Caps Lock
inline constexpr quint16 control = 0x0004;
inline constexpr quint16 alt = 0x0008; // Mod1
inline constexpr quint16 numLock = 0x0010; // Mod2
inline constexpr quint16 super = 0x0040; // Mod4
} // namespace KeyModifier

// System-wide key grabs: one (key symbol, exact modifier state) at a time. A grab
// fails when there is no display or another client holds the same grab. Presses of
// grabbed keys reach `pressed` on the GUI thread with the state as the server saw it;
// a key held down reports once. GUI thread only.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    virtual bool available() const = 0;
    virtual bool grab(quint32 keysym, quint16 modifiers) = 0;
    virtual void ungrab(quint32 keysym, quint16 modifiers) = 0;

    std::function<void(quint32 keysym, quint16 modifiers)> pressed;
    // The keyboard's mapping changed: grabs are to be made again.
    std::function<void()> mappingChanged;

    // The X11 grabber on the application's own display connection; unavailable
    // (every grab fails) without one.
    static std::unique_ptr<KeyGrabber> makeX11();
    // A grabber on a connection of its own to $DISPLAY: another client, as far as the
    // server can tell. It reads no presses (tests hold chords with it).
    static std::unique_ptr<KeyGrabber> makeSeparateX11Client();
};

} // namespace ombrix::platform
