#pragma once

// Small fixtures of the capture engine's tests.

#include "platform/CaptureTypes.h"

#include <QImage>

#include <memory>

namespace ombrix::test {

// A grab that delivers `image` (converted to BGRA) stamped `timestampNs`.
inline platform::GrabResult grabOf(const QImage &image, qint64 timestampNs)
{
    auto held = std::make_shared<QImage>(image.convertToFormat(QImage::Format_ARGB32));
    platform::GrabResult result;
    result.status = platform::GrabResult::Status::Frame;
    result.frame.data = held->constBits();
    result.frame.stride = held->bytesPerLine();
    result.frame.size = held->size();
    result.frame.timestampNs = timestampNs;
    result.frame.buffer = held;
    return result;
}

} // namespace ombrix::test
