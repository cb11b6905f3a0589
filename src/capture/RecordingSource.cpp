/*
 * Answers questions about a recording source from whichever alternative its variant holds: its
 * key, its texts, its chrome insets and its hash. The pointer accessors give null for an
 * alternative that is not held, so the methods probe display and window first and take the
 * application as what remains. The chrome insets build on the simulator and browser checks, which
 * look lower-cased identities up in fixed sets. The hash reads the same key fields as equality
 * does, which lets sources serve as keys in hashed containers.
 */
#include "capture/RecordingSource.h"

#include <QHashFunctions>

#include <algorithm>

namespace ombrix::recording {

double ChromeInsets::largest() const
{
    return std::max({ top, left, bottom, right });
}

QString sizeText(int width, int height)
{
    return QString::number(width) + QStringLiteral(" \u00d7 ") + QString::number(height);
}

RecordingSourceKind RecordingSource::kind() const
{
    // The index follows the order of the types in the variant's declaration, so reordering them
    // there would change the answers here. The imported kind is never returned, since no
    // alternative stands for it.
    switch (m_value.index()) {
    case 0:
        return RecordingSourceKind::display;
    case 1:
        return RecordingSourceKind::window;
    default:
        return RecordingSourceKind::application;
    }
}

QString RecordingSource::id() const
{
    if (const auto *d = display())
        return QStringLiteral("display:") + QString::number(d->id);
    if (const auto *w = window())
        return QStringLiteral("window:") + QString::number(w->id);
    // Only an application is left, so the pointer is used without a null check; a further
    // alternative in the variant would need its own branch above. Process 4321 on display 1 gives
    // "app:4321:1".
    const auto *a = application();
    return QStringLiteral("app:") + QString::number(a->id) + QLatin1Char(':') + QString::number(a->displayID);
}

QString RecordingSource::title() const
{
    if (const auto *d = display())
        return d->name;
    if (const auto *w = window())
        return w->title.isEmpty() ? w->appName : w->title;
    return application()->name;
}

QString RecordingSource::subtitle() const
{
    if (const auto *d = display())
        return sizeText(d->width, d->height);
    if (const auto *w = window()) {
        // title() already falls back to the application name for an untitled window; adding it
        // here would show it twice.
        if (w->title.isEmpty())
            return sizeText(w->width, w->height);
        return w->appName + QStringLiteral(" \u00b7 ") + sizeText(w->width, w->height);
    }
    return QStringLiteral("On main display");
}

bool RecordingSource::isSimulator() const
{
    const auto *w = window();
    if (!w)
        return false;
    if (simulatorBundleIDs().contains(w->bundleIdentifier.value_or(QString()).toLower()))
        return true;
    // Matches anywhere in the name and in any case, so an application called "iPad Simulator"
    // counts even without a listed identifier.
    return w->appName.toLower().contains(QStringLiteral("simulator"));
}

// Rules, in the order they are tried:
// 1. not a window: nothing;
// 2. a simulator: (60, 1, 0, 1);
// 3. a listed browser: nothing without trust; with it the measured toolbar height, or
//    the fallback of 76 points when the measurement finds nothing (always, on X11);
// 4. any other window: the 28-point title bar only when the window declares that it
//    draws its own (client-side decorations); nothing otherwise. A title bar that the
//    window manager draws lies outside the captured content (its frame extents), and a
//    window that nobody frames (borderless) has no title bar to cut.
ChromeInsets RecordingSource::windowChromeInsets(bool accessibilityTrusted) const
{
    const auto *w = window();
    if (!w)
        return {};
    // Tried before the other rules, so neither the trust flag nor the window's decorations matter
    // for a simulator.
    if (isSimulator())
        return { 60, 1, 0, 1 };
    // A listed browser returns inside this branch, so its decoration flag is never read: one that
    // draws its own title bar gets 76 points, not 76 + 28.
    if (isMeasuredBrowser(w->bundleIdentifier)) {
        if (!accessibilityTrusted)
            return {};
        return { measureBrowserChromeTop().value_or(kBrowserToolbarFallback), 0, 0, 0 };
    }
    if (!w->platformWindow.clientSideDecorated)
        return {};
    return { kTitleBarHeight, 0, 0, 0 };
}

std::optional<double> RecordingSource::measureBrowserChromeTop() const
{
    return std::nullopt;
}

const QSet<QString> &RecordingSource::measuredBrowserBundleIDs()
{
    // Built once, on the first call, and then shared by reference. Entries must be lower case,
    // because isMeasuredBrowser() lower-cases the identity before the lookup and a capital letter
    // here would never match.
    static const QSet<QString> ids {
        QStringLiteral("com.apple.safari"),
        QStringLiteral("com.apple.safaritechnologypreview"),
        QStringLiteral("com.google.chrome"),
        QStringLiteral("com.google.chrome.canary"),
        QStringLiteral("com.google.chrome.beta"),
        QStringLiteral("com.brave.browser"),
        QStringLiteral("com.brave.browser.beta"),
        QStringLiteral("company.thebrowser.browser"),
        QStringLiteral("company.thebrowser.dia"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("org.mozilla.firefoxdeveloperedition"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.microsoft.edgemac.dev"),
        QStringLiteral("com.vivaldi.vivaldi"),
        QStringLiteral("com.operasoftware.opera"),
    };
    return ids;
}

const QSet<QString> &RecordingSource::measuredBrowserWindowClasses()
{
    static const QSet<QString> classes {
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("brave-browser"),
        QStringLiteral("brave-browser-beta"),
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefoxdeveloperedition"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("microsoft-edge-dev"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("opera"),
    };
    return classes;
}

bool RecordingSource::isMeasuredBrowser(const std::optional<QString> &bundleIdentifier)
{
    // A missing identity becomes an empty text, which is in neither set.
    const QString id = bundleIdentifier.value_or(QString()).toLower();
    return measuredBrowserBundleIDs().contains(id) || measuredBrowserWindowClasses().contains(id);
}

const QSet<QString> &RecordingSource::simulatorBundleIDs()
{
    static const QSet<QString> ids { QStringLiteral("com.apple.iphonesimulator"),
        QStringLiteral("com.apple.ipadsimulator"), QStringLiteral("com.apple.coresimulator.simulator") };
    return ids;
}

size_t qHash(const RecordingSource &source, size_t seed)
{
    // The leading 0, 1 or 2 keeps the kinds apart, so display 7 and window 7 do not feed the same
    // values into the hash. Only key fields may go in: with a title or size added, two equal
    // sources could hash differently and lookups would miss.
    QtPrivate::QHashCombine combine;
    if (const auto *d = source.display())
        return combine(combine(seed, 0), d->id);
    if (const auto *w = source.window())
        return combine(combine(seed, 1), w->id);
    const auto *a = source.application();
    return combine(combine(combine(seed, 2), a->id), a->displayID);
}

} // namespace ombrix::recording
