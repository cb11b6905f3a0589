#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ombrix::platform {

// A camera as the kernel's Video4Linux2 layer shows it: one device node that can
// capture pictures. Nodes of the same camera that only carry metadata are not cameras.
struct VideoDeviceInfo {
    QString path; // "/dev/video0" — what callers store
    QString name; // the driver's card name, e.g. "Integrated Camera"
    QString busInfo; // e.g. "usb-0000:00:14.0-5"

    bool operator==(const VideoDeviceInfo &other) const = default;
};

// The cameras of the machine behind one interface, so that tests can script them.
class VideoDevices {
public:
    virtual ~VideoDevices() = default;
    // The cameras present now, in the order of their device numbers (video0, video2,
    // video10). Never throws: a node that cannot be opened or asked is left out.
    virtual QList<VideoDeviceInfo> cameras() = 0;
    // The "video<N>" nodes present now that this user may not open (the account is
    // not in the group that owns them, usually "video"), in device-number order. Each
    // may be a camera; without access nothing more can be asked of it. Never throws.
    virtual QStringList accessDeniedNodes() = 0;

    // The Video4Linux2 devices under /dev.
    static VideoDevices &system();
};

// The cameras among the "video<N>" nodes of `folder` (system() scans "/dev").
QList<VideoDeviceInfo> scanVideoDevices(const QString &folder);
// The "video<N>" nodes of `folder` whose opening is refused for lack of permission.
QStringList scanAccessDeniedVideoNodes(const QString &folder);

} // namespace ombrix::platform
