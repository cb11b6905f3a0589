#pragma once

#include <QImage>

#include <memory>
#include <optional>

namespace ombrix::render {

// Finds the person in an overlay's picture for background blur. The mask is a
// grey picture of any size (it is stretched over the picture): white where a person
// is, black elsewhere, grey where unsure. Nothing: no mask (no person, or no way to
// find one), and the picture stays sharp. Called from several compositing workers at
// once.
class PersonSegmenter {
public:
    virtual ~PersonSegmenter();
    virtual std::optional<QImage> personMask(const QImage &picture) = 0;
};

struct SceneRenderSnapshot;

// This platform's segmenter: there is no segmentation model, so it answers no mask
// and every picture stays sharp.
std::shared_ptr<PersonSegmenter> makePlatformPersonSegmenter();

// Called once per export as rendering begins: when a video overlay of the snapshot
// asks for background blur, logs one line that blur is unavailable here.
void logBackgroundBlurAvailability(const SceneRenderSnapshot &snapshot);

// The blur radius of a background-blur amount: min(amount, 1) x 24 + 4.
double backgroundBlurRadius(double amount);

// `picture` blurred by a Gaussian of standard deviation `radius` pixels, its edges
// extended outward first (so the borders do not darken), the same size.
QImage gaussianBlurred(const QImage &picture, double radius);

// The sharp picture where the mask is white and its blurred copy where it is black
// (the mask stretched over the picture and softened by a Gaussian of 2 pixels).
// The picture unchanged for an amount of 0.0001 or less, or without a mask.
QImage blurBackground(const QImage &picture, double amount, const std::optional<QImage> &mask);

} // namespace ombrix::render
