/*
 * Finds out whether the X display can be read and whether window geometry is available, and
 * publishes both answers again each time the application becomes active. Screen checks go through
 * check(), which turns a throwing probe into false; refresh() publishes one answer, while
 * request() repeats the check until a grant or the last attempt. The latter two suspend while the
 * listing runs on a worker, so they hold a QPointer to the object and test it before touching
 * members. A relaunch passes this process's id through the environment, and
 * waitForRelaunchingParent() in the new instance polls until that process is gone.
 */
#include "capture/ScreenCapturePermission.h"

#include "capture/CaptureLog.h"
#include "foundation/Async.h"
#include "platform/ScreenCapture.h"
#include "services/AppAnalytics.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <exception>

namespace ombrix::capture {

namespace {

app::AppAnalytics::Properties permissionProperties()
{
    return { { QStringLiteral("permission_kind"), app::AppAnalytics::Value(QStringLiteral("screen_recording")) } };
}

// Runs `refresh` of the object on the next turn each time the application becomes active.
template <typename Object, typename Refresh> void refreshOnActivation(Object *object, Refresh refresh)
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!gui)
        return;
    // With the object as context, the connection ends when the object is destroyed, so the raw
    // pointer in the lambda cannot outlive it.
    QObject::connect(
        gui, &QGuiApplication::applicationStateChanged, object, [object, refresh](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh(object);
        });
}

void relaunchThisProgram()
{
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QString::fromLatin1(kRelaunchWaitPidVariable), QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        qCWarning(lcCaptureEngine) << "could not start the program again:" << process.errorString();
    QCoreApplication::quit();
}

} // namespace

ScreenCapturePermission::ScreenCapturePermission(QObject *parent)
    : ScreenCapturePermission(Hooks {}, parent)
{
}

ScreenCapturePermission::ScreenCapturePermission(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
    // Every empty hook is filled here, so the methods below call the hooks without testing them.
    if (!m_hooks.probe)
        m_hooks.probe = [] { return listingProbe(); };
    if (!m_hooks.systemRequest)
        m_hooks.systemRequest = [] { return false; };
    if (!m_hooks.openSettings)
        m_hooks.openSettings
            = [] { qCInfo(lcCaptureEngine) << "screen access has no settings pane on X11; nothing to open"; };
    if (!m_hooks.relaunch)
        m_hooks.relaunch = relaunchThisProgram;
    if (!m_hooks.clock)
        m_hooks.clock = &Clock::system();

    // A zero timer fires once control is back in the event loop, so the creator can connect to
    // statusChanged before the first answer. With this as context, the call is dropped if the
    // object dies first.
    QTimer::singleShot(0, this, [this] { refresh(); });
    refreshOnActivation(
        this, [](ScreenCapturePermission *self) { QTimer::singleShot(0, self, [self] { self->refresh(); }); });
}

ScreenCapturePermission::~ScreenCapturePermission() = default;

void ScreenCapturePermission::setStatus(Status status)
{
    m_status = status;
    Q_EMIT statusChanged(status);
}

void ScreenCapturePermission::setRequesting(bool requesting)
{
    m_isRequesting = requesting;
    Q_EMIT isRequestingChanged(requesting);
}

QCoro::Task<bool> ScreenCapturePermission::check()
{
    try {
        // The call itself is inside the try too, as a hook can throw before it returns a task.
        auto probing = m_hooks.probe();
        co_return co_await std::move(probing);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> ScreenCapturePermission::refresh()
{
    QPointer<ScreenCapturePermission> self(this);
    auto checking = check();
    const bool granted = co_await std::move(checking);
    if (self)
        setStatus(granted ? Status::granted : Status::denied);
}

QCoro::Task<void> ScreenCapturePermission::request()
{
    using app::AppAnalytics;
    QPointer<ScreenCapturePermission> self(this);
    {
        auto checking = check();
        const bool granted = co_await std::move(checking);
        if (!self)
            co_return;
        if (granted) {
            setStatus(Status::granted);
            co_return;
        }
    }
    // No suspension between reading the flag and raising it: only one request
    // owns the prompt and the waiting.
    if (m_isRequesting)
        co_return;
    setRequesting(true);
    AppAnalytics::capture(AppAnalytics::Event::permissionPromptShown, permissionProperties());

    // Ends a request. The status is published before the flag falls, so a listener to
    // isRequestingChanged already reads the final status. It captures this, so self has to be
    // tested before each call that follows a wait.
    auto settle = [this](Status status, AppAnalytics::Event event) {
        setStatus(status);
        AppAnalytics::capture(event, permissionProperties());
        setRequesting(false);
    };

    // True is only a hint: the status comes from the check that follows, and when that fails the
    // loop below still runs. The default hook answers false and goes straight to the loop.
    if (m_hooks.systemRequest()) {
        auto checking = check();
        const bool granted = co_await std::move(checking);
        if (!self)
            co_return;
        if (granted) {
            settle(Status::granted, AppAnalytics::Event::permissionGranted);
            co_return;
        }
    }
    Clock *clock = m_hooks.clock;
    // Each round sleeps before it checks: 20 attempts of 250 ms give a display about 5 seconds to
    // appear, plus the time the listings take.
    for (int attempt = 1; attempt <= kRecheckAttempts; ++attempt) {
        co_await sleepFor(*clock, kRecheckInterval);
        if (!self)
            co_return;
        auto checking = check();
        const bool granted = co_await std::move(checking);
        if (!self)
            co_return;
        if (granted) {
            settle(Status::granted, AppAnalytics::Event::permissionGranted);
            co_return;
        }
    }
    settle(Status::denied, AppAnalytics::Event::permissionRelaunchRequired);
}

void ScreenCapturePermission::openSystemSettings()
{
    m_hooks.openSettings();
}

void ScreenCapturePermission::relaunchApplication()
{
    m_hooks.relaunch();
}

QCoro::Task<bool> ScreenCapturePermission::listingProbe(QByteArray displayName)
{
    // The job copies the name and turns failures into false on the worker, so it does not depend
    // on the caller's argument or throw to the awaiting side.
    auto job = [displayName]() -> bool {
        try {
            if (displayName.isEmpty()) {
                platform::ScreenCapture::system().shareableContent({});
            } else {
                auto capture = platform::ScreenCapture::createX11(displayName.constData());
                capture->shareableContent({});
            }
            return true;
        } catch (...) {
            return false;
        }
    };
    auto listing = runOnWorker(std::move(job));
    co_return co_await std::move(listing);
}

// --- Accessibility ----------------------------------------------------------------

AccessibilityPermission::AccessibilityPermission(QObject *parent)
    : AccessibilityPermission({}, {}, parent)
{
}

AccessibilityPermission::AccessibilityPermission(
    std::function<bool()> trustQuery, std::function<void()> openSettings, QObject *parent)
    : QObject(parent)
    , m_trustQuery(trustQuery ? std::move(trustQuery) : std::function<bool()>([] { return true; }))
    , m_openSettings(openSettings ? std::move(openSettings) : std::function<void()>([] {
        qCInfo(lcCaptureEngine) << "window geometry needs no grant on X11; nothing to open";
    }))
{
    refreshOnActivation(
        this, [](AccessibilityPermission *self) { QTimer::singleShot(0, self, [self] { self->refresh(); }); });
}

bool AccessibilityPermission::isTrusted() const
{
    return m_trustQuery();
}

void AccessibilityPermission::refresh()
{
    m_status = isTrusted() ? Status::granted : Status::denied;
    Q_EMIT statusChanged(m_status);
}

void AccessibilityPermission::openSystemSettings()
{
    m_openSettings();
}

void waitForRelaunchingParent(Milliseconds limit)
{
    const QByteArray value = qgetenv(kRelaunchWaitPidVariable);
    if (value.isEmpty())
        return;
    // Removed at once, so that processes started from here do not inherit it and wait for an id
    // that does not concern them.
    qunsetenv(kRelaunchWaitPidVariable);
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    // Zero and negative ids are refused because kill() reads them as process groups, not as one
    // process.
    if (!ok || pid <= 0)
        return;
    // Runs before the application object exists: a plain bounded poll.
    for (qint64 waited = 0; waited < limit.count(); waited += 50) {
        // Signal 0 delivers nothing and only tells whether the process can be signalled; an error
        // ends the wait. With the default limit of 10000 ms and steps of 50, the loop sleeps at
        // most 200 times.
        if (::kill(pid_t(pid), 0) != 0)
            return;
        QThread::msleep(50);
    }
}

} // namespace ombrix::capture
