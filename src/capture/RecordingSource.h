#pragma once

#include "capture/RecordingSourceKind.h"
#include "platform/CaptureTypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace ombrix::recording {

// Lengths in points of the host application's chrome inside a window source, in the
// order top, left, bottom, right. Not clamped here: the capture engine limits them.
struct ChromeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double largest() const;
    bool operator==(const ChromeInsets &other) const = default;
};

// One display. Equal by id alone.
struct DisplaySource {
    quint32 id = 0;
    // "Main Display" when there are fewer than two displays, else "Display N".
    QString name;
    // Size in points.
    int width = 0;
    int height = 0;
    // The monitor as the X11 layer reports it, for the grabber.
    platform::CaptureDisplay platformDisplay;
    // Processes left out of this display's capture: this application's own, or none
    // when the catalog was loaded with the application included.
    QList<platform::CaptureApplication> excludedApplications;
    bool operator==(const DisplaySource &other) const { return id == other.id; }
};

// One window. Equal by id alone.
struct WindowSource {
    quint32 id = 0;
    // Empty when the window has no title.
    QString title;
    QString appName;
    // The owner's identity: its lower-cased WM_CLASS class (always filled by the catalog).
    std::optional<QString> bundleIdentifier;
    std::optional<qint32> processID;
    // Frame size in points, truncated toward zero.
    int width = 0;
    int height = 0;
    platform::CaptureWindow platformWindow;
    bool operator==(const WindowSource &other) const { return id == other.id; }
};

// One application, captured on one display. Equal by process id and display id.
struct ApplicationSource {
    qint32 id = 0; // the process id
    QString name;
    std::optional<QString> bundleIdentifier;
    // Always the first display of the catalog.
    quint32 displayID = 0;
    platform::CaptureApplication platformApplication;
    platform::CaptureDisplay platformDisplay;
    bool operator==(const ApplicationSource &other) const { return id == other.id && displayID == other.displayID; }
};

// What a take records: one display, one window or one application. An immutable
// value; two sources are equal when they have the same case and the same key.
class RecordingSource {
public:
    RecordingSource(DisplaySource display)
        : m_value(std::move(display))
    {
    }
    RecordingSource(WindowSource window)
        : m_value(std::move(window))
    {
    }
    RecordingSource(ApplicationSource application)
        : m_value(std::move(application))
    {
    }

    RecordingSourceKind kind() const;
    const DisplaySource *display() const { return std::get_if<DisplaySource>(&m_value); }
    const WindowSource *window() const { return std::get_if<WindowSource>(&m_value); }
    const ApplicationSource *application() const { return std::get_if<ApplicationSource>(&m_value); }

    // "display:<id>", "window:<id>" or "app:<process id>:<display id>", in decimal.
    QString id() const;
    // The display name; the window title or, when empty, its application name; the
    // application name.
    QString title() const;
    // "1512 × 982"; "Notes · 800 × 600" (or the size alone for an untitled window);
    // "On main display".
    QString subtitle() const;
    // A window of an iOS/iPadOS simulator (by identifier, or "simulator" in its
    // application's name); never a display or an application.
    bool isSimulator() const;
    // The host application's chrome inside a window source; see the rules in the .cpp.
    // On X11 every client may read window geometry, so the trust flag that callers pass
    // from the Accessibility permission is granted here.
    ChromeInsets windowChromeInsets(bool accessibilityTrusted = true) const;
    // The top of a browser window's web content below the window top, in points.
    // Nothing on X11: there is no accessibility tree of other programs to search.
    std::optional<double> measureBrowserChromeTop() const;

    bool operator==(const RecordingSource &other) const { return m_value == other.m_value; }

    // The fifteen lower-cased browser bundle identifiers whose toolbar is measured.
    static const QSet<QString> &measuredBrowserBundleIDs();
    // The same browsers as X11 programs name their WM_CLASS class (lower-cased).
    static const QSet<QString> &measuredBrowserWindowClasses();
    // Whether an identity (lower-cased here) belongs to either set.
    static bool isMeasuredBrowser(const std::optional<QString> &bundleIdentifier);
    static const QSet<QString> &simulatorBundleIDs();

    // The top inset of a browser whose toolbar cannot be measured.
    static constexpr double kBrowserToolbarFallback = 76;
    static constexpr double kTitleBarHeight = 28;

private:
    std::variant<DisplaySource, WindowSource, ApplicationSource> m_value;
};

size_t qHash(const RecordingSource &source, size_t seed = 0);

// "<width> × <height>" with U+00D7 between single spaces.
QString sizeText(int width, int height);

} // namespace ombrix::recording
