#pragma once

#include "foundation/Error.h"

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Where the user picks what to record in the desktop's own dialog instead of from a
// list of ours: a Wayland session, whose programs cannot see each other's windows and
// ask the desktop portal to share a screen or a window. The capture layer of such a
// session (ScreenCapture::desktopChooser()) lists what the user has shared so far
// (ScreenCapture::shareableContent) and records it; a share is used by one take and
// ends with it.
namespace ombrix::platform {

enum class DesktopSourceKind { screen, window };

// What the desktop offers, as its portal says.
struct DesktopChooserOffer {
    bool screens = false;
    bool windows = false;
    // The portal reports the pointer's place and shape beside the picture, so a take
    // gets a pointer track and the pointer can be left out of the picture. Without it
    // the pointer is drawn into the picture by the desktop and a take has no track.
    bool pointerPositions = false;
    // A choice can be kept, so that the user is asked once (a restore token).
    bool keepsChoice = false;
};

// The kinds of DesktopChooserError.
enum class DesktopChooserErrorKind {
    // No desktop portal with a screen cast answered on the session bus.
    Unavailable,
    // The user closed the desktop's dialog without sharing.
    Cancelled,
    // The desktop refused or failed the request.
    Refused,
};

class DesktopChooserError : public KindedError<DesktopChooserErrorKind> {
public:
    using Kind = DesktopChooserErrorKind;
    DesktopChooserError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
};

// What the user shared.
struct DesktopChoice {
    DesktopSourceKind kind = DesktopSourceKind::screen;
    // The id of the display or window that the capture now lists for it.
    quint32 id = 0;
    // The name the desktop gave it; empty when it gave none (portals name no screens).
    QString name;
    // What to hand to the next choose() of this kind so that the desktop restores this
    // choice without asking; empty when the desktop keeps none.
    QString restoreToken;
    // The picture the share showed last, while no take reads it; null when none came.
    QImage preview;
    // Its size in pixels.
    QSize size;
};

// GUI thread only.
class DesktopSourceChooser {
public:
    virtual ~DesktopSourceChooser() = default;

    // Asks the portal once and keeps the answer; a portal that does not answer offers
    // nothing (and is asked again next time).
    virtual QCoro::Task<DesktopChooserOffer> offer() = 0;
    // Shows the desktop's dialog for a screen or a window (none when `restoreToken`
    // names a choice the desktop still holds). Shares that no take has used are ended
    // first: one share is listed at a time. Throws DesktopChooserError.
    virtual QCoro::Task<DesktopChoice> choose(DesktopSourceKind kind, QString restoreToken) = 0;
    // The share listed now, if any.
    virtual std::optional<DesktopChoice> current() const = 0;
    // Ends the share no take has used (the sheet closed without a start).
    virtual void releaseUnused() = 0;
};

} // namespace ombrix::platform
