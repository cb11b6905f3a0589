#pragma once

#include "recording/SourceCatalog.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::recording {

// The capture sources behind the two recording menus: the last catalogue loaded, whether
// a load runs and the last load failure, and the source the menus name as the next one.
// Created once at start-up; GUI thread only. Every write of a published field is
// announced, so the menus recompute.
//
// Invariants: at most one load runs at a time and `isLoading` is true exactly while it
// runs; a failed load never replaces or clears the snapshot.
class RecordingMenuModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    // How the catalogue is loaded; the default lists the desktop without this application.
    using Loader = std::function<QCoro::Task<SourceCatalog::Snapshot>()>;

    // `defaults` is where the chosen source is read (the standard domain when null).
    explicit RecordingMenuModel(Loader loader = {}, UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    const std::optional<SourceCatalog::Snapshot> &snapshot() const { return m_snapshot; }
    bool isLoading() const { return m_isLoading; }
    // The user-facing text of the last failed load; cleared by the next success.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // Loads the catalogue; returns at once while a load runs. Never throws.
    QCoro::Task<void> refresh();
    // Starts a refresh without waiting for it (menu actions, the first show).
    void startRefresh();

    // The source the menus present: without a kind the saved source
    // ("kovaLastUsedSourceID") when the snapshot holds it, else the first display; for
    // a kind the first source of that kind, falling back to the first display (see the
    // table in the .cpp). Nothing before the first successful load.
    std::optional<RecordingSource> defaultSource(std::optional<RecordingSourceKind> kind = std::nullopt) const;

    static inline const QString kLastUsedSourceIDKey = QStringLiteral("kovaLastUsedSourceID");

    // The rule of defaultSource() over a snapshot and a saved id; pure.
    static std::optional<RecordingSource> defaultSource(
        const SourceCatalog::Snapshot &snapshot, const QString &savedSourceID, std::optional<RecordingSourceKind> kind);

Q_SIGNALS:
    void snapshotChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    void setSnapshot(SourceCatalog::Snapshot snapshot);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    UserDefaults &defaults() const;

    Loader m_loader;
    UserDefaults *m_defaults;
    std::optional<SourceCatalog::Snapshot> m_snapshot;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};

} // namespace ombrix::recording
