#pragma once

#include "platform/DesktopOpener.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace ombrix::test {

// A desktop opener that opens nothing and keeps what it was asked to open, in order.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    void revealFile(const QString &path) override { revealed.append(path); }

    QList<QUrl> opened;
    QStringList revealed;
};

} // namespace ombrix::test
