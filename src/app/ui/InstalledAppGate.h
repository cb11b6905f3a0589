#pragma once

#include "app/InstalledAppDecision.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace ombrix::app {

// The main window's outermost content: with a decision it shows the panel that sends
// the user to the installed copy, and the application's content is never built (so
// nothing of its start-up runs); without one it shows the content.
class InstalledAppGate final : public QWidget {
    Q_OBJECT
public:
    InstalledAppGate(std::optional<InstalledAppDecision> decision, const std::function<QWidget *()> &content,
        QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("installedAppGate"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (decision) {
            auto *panel = new QLabel(decision->message, this);
            panel->setObjectName(QStringLiteral("installedAppPanel"));
            panel->setAlignment(Qt::AlignCenter);
            panel->setWordWrap(true);
            layout->addWidget(panel);
        } else {
            QWidget *shown = content();
            shown->setParent(this);
            layout->addWidget(shown);
        }
    }
};

} // namespace ombrix::app
