#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ombrix {

// App-wide posted notifications between parts that do not know each other (menu
// commands to the open editor, for instance). Lives on the GUI thread.
class AppEvents : public QObject {
    Q_OBJECT
public:
    static AppEvents &shared();

    // Names used across the application.
    static inline const QString kEditorUndo = QStringLiteral("KovaEditorMenuCommand.undo");
    static inline const QString kEditorRedo = QStringLiteral("KovaEditorMenuCommand.redo");

    void post(const QString &name, const QVariantMap &userInfo = {});

Q_SIGNALS:
    void posted(const QString &name, const QVariantMap &userInfo);

private:
    AppEvents() = default;
};

} // namespace ombrix
