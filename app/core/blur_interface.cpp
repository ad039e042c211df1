#include "core/blur_interface.h"

#include <QTimer>

namespace tarnova {

BlurInterface* BlurInterface::instance() {
    static BlurInterface* blur = new BlurInterface();
    return blur;
}

void BlurInterface::queueDisplayBlur(BlurInterface* blur, const QString& statusText, const QString& progressText) {
    QTimer::singleShot(0, blur, [blur, statusText, progressText]() { emit blur->displayBlur(statusText, progressText); });
}

void BlurInterface::queueHideBlur(BlurInterface* blur) {
    QTimer::singleShot(0, blur, [blur]() { emit blur->hideBlur(); });
}

void BlurInterface::queueUpdateProgress(BlurInterface* blur, const QString& progressText, bool finished) {
    QTimer::singleShot(0, blur, [blur, progressText, finished]() { emit blur->updateProgress(progressText, finished); });
}

} // namespace tarnova
