/*
 * Runs the load of the capture sources and keeps its last good result for the menus. refresh()
 * goes from the loading flag through the loader coroutine to either a new snapshot or an error
 * text, and the private setters store each value before they emit its signal. The member
 * defaultSource() joins that snapshot with the saved id and leaves the choice to the static
 * overload, which reads no state of the model.
 */
#include "recording/RecordingMenuModel.h"

#include "foundation/Error.h"
#include "foundation/UserDefaults.h"

#include <QPointer>

namespace ombrix::recording {

RecordingMenuModel::RecordingMenuModel(Loader loader, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_loader(std::move(loader))
    , m_defaults(defaults)
{
    // Calling an empty std::function throws, so without this substitute every refresh would end as
    // a failed load.
    if (!m_loader)
        m_loader = [] { return SourceCatalog::load(false); };
}

UserDefaults &RecordingMenuModel::defaults() const
{
    // Resolved at each call, so a null m_defaults is never dereferenced.
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

void RecordingMenuModel::setSnapshot(SourceCatalog::Snapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    Q_EMIT snapshotChanged();
}

void RecordingMenuModel::setLoading(bool loading)
{
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RecordingMenuModel::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

QCoro::Task<void> RecordingMenuModel::refresh()
{
    // The flag is tested and set before the first suspension, so loads never overlap.
    if (m_isLoading)
        co_return;
    setLoading(true);
    // The model can be destroyed while the load is suspended. This pointer then turns null, and
    // after the await no member is touched until it has been tested.
    QPointer<RecordingMenuModel> self(this);
    std::optional<SourceCatalog::Snapshot> loaded;
    QString failure;
    try {
        auto load = m_loader();
        loaded = co_await std::move(load);
    } catch (const Error &error) {
        // The handlers only fill a local text; the members change further down, once the model is
        // known to exist.
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("The capture sources could not be listed.");
    }
    if (!self)
        co_return;
    if (loaded) {
        setSnapshot(std::move(*loaded));
        setErrorMessage(std::nullopt);
    } else {
        setErrorMessage(failure);
    }
    // Cleared last: slots on isLoadingChanged find the outcome stored, and a refresh asked for by
    // a slot of the two earlier signals returns at once.
    setLoading(false);
}

void RecordingMenuModel::startRefresh()
{
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the end of this statement.
    [](QPointer<RecordingMenuModel> model) -> QCoro::Task<void> {
        if (model)
            co_await model->refresh();
    }(this);
}

std::optional<RecordingSource> RecordingMenuModel::defaultSource(std::optional<RecordingSourceKind> kind) const
{
    if (!m_snapshot)
        return std::nullopt;
    // The rule ignores the saved id once a kind is given, so the defaults are not read then.
    const QString saved = kind ? QString() : defaults().string(kLastUsedSourceIDKey).value_or(QString());
    return defaultSource(*m_snapshot, saved, kind);
}

// | kind        | result                                                          |
// | none        | the saved source when the snapshot holds it, else the first display |
// | display     | the first display                                               |
// | window      | the first window, else the first display                        |
// | application | the first application, else the first display                   |
// | imported    | the first display                                               |
std::optional<RecordingSource> RecordingMenuModel::defaultSource(
    const SourceCatalog::Snapshot &snapshot, const QString &savedSourceID, std::optional<RecordingSourceKind> kind)
{
    const auto firstDisplay = [&]() -> std::optional<RecordingSource> {
        if (snapshot.displays.isEmpty())
            return std::nullopt;
        return RecordingSource(snapshot.displays.front());
    };
    if (!kind) {
        if (!savedSourceID.isEmpty()) {
            if (auto saved = snapshot.source(savedSourceID))
                return saved;
        }
        return firstDisplay();
    }
    switch (*kind) {
    case RecordingSourceKind::window:
        // In a snapshot made by SourceCatalog::build() the first window is the first by
        // application name and title, not the frontmost one.
        if (!snapshot.windows.isEmpty())
            return RecordingSource(snapshot.windows.front());
        return firstDisplay();
    case RecordingSourceKind::application:
        if (!snapshot.applications.isEmpty())
            return RecordingSource(snapshot.applications.front());
        return firstDisplay();
    case RecordingSourceKind::display:
    case RecordingSourceKind::imported:
        break;
    }
    return firstDisplay();
}

} // namespace ombrix::recording
