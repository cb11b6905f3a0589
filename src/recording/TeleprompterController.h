#pragma once

#include <QObject>

namespace ombrix::recording {

// The floating teleprompter's controller: one per process, made at start-up and handed
// to the main window. Its panel, settings and scrolling come with the teleprompter.
class TeleprompterController final : public QObject {
    Q_OBJECT
public:
    explicit TeleprompterController(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace ombrix::recording
