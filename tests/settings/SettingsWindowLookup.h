#pragma once

#include "settings/ui/window/SettingsWindow.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace ombrix::test {

// The settings window a test opened, and its widgets found by object name: a widget
// that is not there fails the test.
struct SettingsWindowLookup {
    QPointer<settings::ui::SettingsWindow> window;

    template <typename T = QWidget> T *child(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = child(name);
        return widget && widget->isVisibleTo(window);
    }
    QString text(const QString &name) const
    {
        auto *label = child<QLabel>(name);
        return label ? label->text() : QString();
    }
};

} // namespace ombrix::test
