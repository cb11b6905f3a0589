#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace ombrix::app {

// A modal alert of the shell: message, informative text and buttons in order.
struct Alert {
    enum class Style { information, warning };
    Style style = Style::information;
    QString message;
    QString informativeText;
    QStringList buttons { QStringLiteral("OK") };
    int defaultButton = 0; // Return
    int cancelButton = -1; // Escape; -1 none

    bool operator==(const Alert &) const = default;
};

// Shows alerts and reports the index of the chosen button (-1 when closed without
// one). The alert is modal to `parent` (or the application without one); the wait is
// awaited, so the event loop keeps running.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual QCoro::Task<int> present(Alert alert, QWidget *parent) = 0;

    // QMessageBox.
    static AlertPresenter &standard();
};

// Answers from a script (the next answer each time, `fallback` when none is left) and
// keeps what it was shown.
class ScriptedAlertPresenter final : public AlertPresenter {
public:
    QList<Alert> shown;
    QList<int> answers;
    int fallback = -1;

    QCoro::Task<int> present(Alert alert, QWidget *) override
    {
        shown.append(alert);
        co_return answers.isEmpty() ? fallback : answers.takeFirst();
    }
};

} // namespace ombrix::app
