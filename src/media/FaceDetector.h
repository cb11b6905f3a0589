#pragma once

#include <QImage>
#include <QRectF>

#include <memory>
#include <vector>

namespace ombrix::media {

// Finds the frontal faces in a picture. Boxes are fractions of the picture with the
// origin at the bottom-left corner (y up), in the detector's own order. Failures
// give no faces; nothing is thrown. One detector belongs to one thread.
class FaceDetector {
public:
    virtual ~FaceDetector();
    virtual std::vector<QRectF> detectFaces(const QImage &picture) = 0;
};

// The file of the frontal-face cascade the real detector loads.
QString frontalFaceCascadePath();

// The cascade detector: the picture as grey, equalised copy with a long side of about
// 320 pixels, searched with the frontal-face cascade. Nothing when the cascade cannot
// be loaded.
std::unique_ptr<FaceDetector> makeCascadeFaceDetector();

} // namespace ombrix::media
