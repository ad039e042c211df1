#include "fakes/fake_feedback.h"

#include "fakes/fake_registry.h"

namespace tarnova::uitest {

void FakeErrorInterface::notifyUserMessageShown(qlonglong msg_id) {
    shownIds_.append(msg_id);
    emit recordsChanged();
}

void FakeErrorInterface::dontShowUserMessageAnymore(qlonglong msg_id) {
    dismissedIds_.append(msg_id);
    emit recordsChanged();
}

void FakeErrorInterface::reset() {
    shownIds_.clear();
    dismissedIds_.clear();
    emit recordsChanged();
}

bool FakeRamOptimizer::optimizeRam() {
    if (!available_ || optimizationRunning_)
        return false;
    ++optimizeCalls_;
    emit optimizeCallsChanged();
    return true;
}

} // namespace tarnova::uitest

using tarnova::uitest::FakeBlurInterface;
using tarnova::uitest::FakeErrorInterface;
using tarnova::uitest::FakeRamOptimizer;
TARNOVA_UI_FAKE(FakeErrorInterface, "ErrorInterface");
TARNOVA_UI_FAKE(FakeBlurInterface, "BlurInterface");
TARNOVA_UI_FAKE(FakeRamOptimizer, "RamOptimizer");
