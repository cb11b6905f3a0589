#pragma once

#include "foundation/Error.h"

#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

namespace ombrix::platform {

enum class InputErrorKind {
    // No X display, or the server lacks the XTEST extension.
    unavailable,
    // A key name that no keysym has ("ctrl+foo").
    unknownKey,
};

class InputError final : public KindedError<InputErrorKind> {
public:
    using KindedError::KindedError;
    QString errorDomain() const override { return QStringLiteral("Ombrix.InputSynthesizer"); }
};

// Synthetic pointer and keyboard input, as if a person used the devices: what an agent's
// action plan plays on a real window. On X11 it is the XTEST extension; positions are
// native pixels of the root window. Requests are queued; flush() waits until the server
// has carried them out. One thread at a time.
class InputSynthesizer {
public:
    virtual ~InputSynthesizer() = default;

    virtual void movePointer(QPoint root) = 0;
    // Buttons as X numbers them: 1 left, 2 middle, 3 right, 4/5 wheel up/down.
    virtual void pressButton(int button) = 0;
    virtual void releaseButton(int button) = 0;
    // A key chord: modifiers and one key joined by "+" ("ctrl+l", "shift+Tab", "Return",
    // "alt+F4", "a"); names are those of X keysyms, case-insensitively for the modifiers
    // and the common keys. Throws InputError (unknownKey) before sending anything.
    virtual void sendKeys(const QString &chord) = 0;
    // Types `text` character by character; a character that the keyboard map lacks is
    // typed through a spare key code mapped to it for the moment.
    virtual void typeText(const QString &text) = 0;
    virtual void flush() = 0;
    // Where the pointer is, in root pixels; nothing without a display.
    virtual std::optional<QPoint> pointerPosition() = 0;

    // The XTEST synthesizer on `displayName` (nullptr: $DISPLAY). Throws InputError.
    static std::unique_ptr<InputSynthesizer> createX11(const char *displayName = nullptr);
};

} // namespace ombrix::platform
