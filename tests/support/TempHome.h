#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace ombrix::test {

// Points HOME and every XDG_* folder at a fresh temporary directory for the life of
// the object and restores the previous values after. Resets the standard user
// defaults so that they follow the new home.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }
    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString cacheHome() const { return path() + QStringLiteral("/.cache"); }
    QString runtimeDir() const { return path() + QStringLiteral("/runtime"); }

private:
    void set(const char *name, const QString &value);
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Spins the event loop until `predicate` holds or `timeoutMs` passes.
template <typename Predicate> bool waitUntil(Predicate predicate, int timeoutMs = 5000);

} // namespace ombrix::test

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <typename Predicate> bool ombrix::test::waitUntil(Predicate predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

class QWidget;
class QImage;
namespace ombrix::test {
// Saves a grab of `widget` as <name>.png into $OMBRIX_SCREENSHOT_DIR when that is
// set, so a developer can look at what a test drew. Does nothing otherwise.
void saveScreenshot(QWidget *widget, const QString &name);
// The same for a picture (a frame, a rendered image).
void saveScreenshot(const QImage &image, const QString &name);
} // namespace ombrix::test
