#include "media/FaceDetector.h"

#include <QFile>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace ombrix::media {

FaceDetector::~FaceDetector() = default;

QString frontalFaceCascadePath()
{
    return QStringLiteral(OMBRIX_OPENCV_CASCADE_DIR "/haarcascade_frontalface_alt2.xml");
}

namespace {

// The long side the picture is searched at.
constexpr int kSearchLongSide = 320;
// The search's scale step and its smallest face, in pixels of the searched copy (about
// a tenth of a camera picture's height): finer steps and smaller faces cost several
// times the time for faces a face camera does not show.
constexpr double kScaleStep = 1.25;
constexpr int kSmallestFace = 28;

class CascadeFaceDetector final : public FaceDetector {
public:
    bool load(const QString &path) { return m_cascade.load(path.toStdString()) && !m_cascade.empty(); }

    std::vector<QRectF> detectFaces(const QImage &picture) override
    {
        std::vector<QRectF> boxes;
        if (picture.isNull())
            return boxes;
        try {
            // Grey by OpenCV's own weights, as the cascade was trained (and several
            // times faster than the colour-managed conversion of a QImage).
            const QImage colour = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                    || picture.format() == QImage::Format_ARGB32_Premultiplied
                ? picture
                : picture.convertToFormat(QImage::Format_RGB32);
            const cv::Mat bgra(colour.height(), colour.width(), CV_8UC4, const_cast<uchar *>(colour.constBits()),
                size_t(colour.bytesPerLine()));
            cv::Mat view;
            cv::cvtColor(bgra, view, cv::COLOR_BGRA2GRAY);
            const double scale = std::min(1.0, double(kSearchLongSide) / std::max(view.cols, view.rows));
            cv::Mat small;
            if (scale < 1)
                cv::resize(view, small,
                    cv::Size(std::max(1, int(std::lround(view.cols * scale))),
                        std::max(1, int(std::lround(view.rows * scale)))),
                    0, 0, cv::INTER_AREA);
            else
                small = view;
            cv::equalizeHist(small, small);
            std::vector<cv::Rect> found;
            m_cascade.detectMultiScale(small, found, kScaleStep, 3, 0, cv::Size(kSmallestFace, kSmallestFace));
            const double w = small.cols;
            const double h = small.rows;
            for (const cv::Rect &r : found) {
                // Fractions with the origin at the bottom-left corner.
                boxes.emplace_back(r.x / w, 1 - (r.y + r.height) / h, r.width / w, r.height / h);
            }
        } catch (const cv::Exception &) {
            boxes.clear();
        }
        return boxes;
    }

private:
    cv::CascadeClassifier m_cascade;
};

} // namespace

std::unique_ptr<FaceDetector> makeCascadeFaceDetector()
{
    // Each search runs on a thread of its own beside the export's workers: OpenCV's
    // own thread pool (this process's only user of OpenCV) would only add its
    // spinning to busy cores.
    static const bool sequential = [] {
        cv::setNumThreads(1);
        return true;
    }();
    (void)sequential;
    auto detector = std::make_unique<CascadeFaceDetector>();
    try {
        if (!QFile::exists(frontalFaceCascadePath()) || !detector->load(frontalFaceCascadePath()))
            return nullptr;
    } catch (const cv::Exception &) {
        return nullptr;
    }
    return detector;
}

} // namespace ombrix::media
