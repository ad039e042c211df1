// The dialog queue, the progress overlay's signals and the asynchronous property change, on a real event loop.

#include "core/async_controller.h"
#include "core/blur_interface.h"
#include "core/error_interface.h"
#include "core/message_dialog.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarnova;

namespace {

void processEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

template <typename Condition> bool waitFor(Condition condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return condition();
}

TEST(DialogQueue, ShowsOneAtATimeQueuesFiveAndDiscardsTheRest) {
    ErrorInterface hub;
    QSignalSpy displayed(&hub, &ErrorInterface::displayDialog);
    test::capture()->clear();

    DialogCallback* first = hub.addDialog("T0", "M0", 3, "Cancel", "Restart", true, "sub");
    ASSERT_EQ(displayed.count(), 1); // before addDialog returned
    EXPECT_EQ(displayed[0], (QVariantList{"T0", "M0", "error", "Cancel", "Restart", true, "sub"}));
    QSignalSpy firstLeft(first, &DialogCallback::leftButtonClicked);
    QSignalSpy firstDismissed(first, &DialogCallback::dismissed);

    std::vector<QSignalSpy*> shown;
    for (int i = 1; i <= 5; ++i) {
        auto* callback = hub.addDialog(QStringLiteral("T%1").arg(i), "M", 7);
        shown.push_back(new QSignalSpy(callback, &DialogCallback::shown));
    }
    EXPECT_EQ(hub.queuedDialogs(), 5u);
    DialogCallback* sixth = hub.addDialog("T6", "M6", 1);
    QSignalSpy sixthShown(sixth, &DialogCallback::shown);
    QSignalSpy sixthDismissed(sixth, &DialogCallback::dismissed);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Max number of queued dialogs reached, discarding T6 - M6"));
    EXPECT_EQ(sixthDismissed.count(), 0); // only on the next pass
    processEventsFor(20);
    EXPECT_EQ(sixthDismissed.count(), 1);
    EXPECT_EQ(sixthShown.count(), 0);

    // Buttons do not close the dialog; dismissing shows the next in order, with its unknown severity as "".
    hub.leftButtonClicked();
    EXPECT_EQ(firstLeft.count(), 1);
    EXPECT_EQ(displayed.count(), 1);
    hub.dismissed();
    EXPECT_EQ(firstDismissed.count(), 1);
    ASSERT_EQ(displayed.count(), 2);
    EXPECT_EQ(displayed[1][0].toString(), "T1");
    EXPECT_EQ(displayed[1][2].toString(), "");
    EXPECT_EQ(shown[0]->count(), 1);
    EXPECT_EQ(shown[1]->count(), 0);
    EXPECT_EQ(hub.queuedDialogs(), 4u);
    for (auto* spy : shown) {
        delete spy;
    }
    // Each callback deletes itself once dismissed.
    QPointer<DialogCallback> gone(first);
    processEventsFor(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // what a running loop's pass does
    EXPECT_TRUE(gone.isNull());
}

TEST(DialogQueue, ButtonsAndDismissWithoutADialogDoNothing) {
    ErrorInterface hub;
    hub.dismissed();
    hub.rightButtonClicked();
    hub.notifyUserMessageShown(7); // no user-messages receiver yet
    EXPECT_FALSE(hub.displaying());
    qlonglong seen = 0;
    hub.userMessageShownHandler = [&seen](qlonglong id) { seen = id; };
    hub.notifyUserMessageShown(42);
    EXPECT_EQ(seen, 42);
}

TEST(ProgressOverlay, QueuedCallsArriveInOrderOnTheGuiThreadFromAnyThread) {
    BlurInterface* blur = BlurInterface::instance();
    EXPECT_EQ(blur, BlurInterface::instance());
    std::vector<QString> events;
    auto display = QObject::connect(blur, &BlurInterface::displayBlur, [&](QString status, QString progress) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        events.push_back("display " + status + "/" + progress);
    });
    auto update = QObject::connect(blur, &BlurInterface::updateProgress,
                                   [&](QString progress, bool done) { events.push_back("update " + progress + (done ? "!" : "")); });
    auto hide = QObject::connect(blur, &BlurInterface::hideBlur, [&]() { events.push_back("hide"); });
    std::thread worker([blur]() {
        BlurInterface::queueDisplayBlur(blur, "Stopping", "1/2");
        BlurInterface::queueUpdateProgress(blur, "2/2", true);
        BlurInterface::queueHideBlur(blur);
    });
    worker.join();
    EXPECT_TRUE(events.empty()); // nothing until the GUI thread's loop runs
    ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<QString>{"display Stopping/1/2", "update 2/2!", "hide"}));
    QObject::disconnect(display);
    QObject::disconnect(update);
    QObject::disconnect(hide);
}

// A controller whose write takes a while and may fail, as a tweak or adapter restart does.
class SlowController : public AsyncController {
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel)

public:
    int level() const { return level_.load(); }
    void setLevel(int value) {
        QThread::msleep(static_cast<unsigned long>(value < 0 ? 50 : value));
        if (value == -1) {
            throw std::runtime_error("cannot apply");
        }
        level_ = value;
    }
    std::atomic<int> level_{0};
};

struct Control {
    Control() {
        handler.setObjectName("AsyncChangeHandler");
        handler.setParentItem(&inner);
        inner.setParentItem(&item);
        handler.setProperty("loadIndicator", QVariant::fromValue<QObject*>(&indicator));
        handler.setProperty("operationCompleted", false);
        item.setEnabled(false);
        indicator.setVisible(true);
    }
    QQuickItem item, inner, handler, indicator;
};

TEST(AsyncChange, TheControlComesBackOnlyWhenTheLastWriteOfTheControllerHasFinished) {
    SlowController controller;
    Control a, b;
    controller.asyncSetProperty("level", 150, &a.item);
    controller.asyncSetProperty("level", 30, &b.item);
    EXPECT_EQ(controller.pendingChanges(), 2);
    EXPECT_FALSE(a.item.isEnabled()); // the GUI thread went on at once
    ASSERT_TRUE(waitFor([&] { return controller.pendingChanges() == 0; }));
    // b finished first and left a's write pending; a's completion, the last, re-enables only a.
    EXPECT_TRUE(a.item.isEnabled());
    EXPECT_FALSE(a.indicator.isVisible());
    EXPECT_TRUE(a.handler.property("operationCompleted").toBool());
    EXPECT_FALSE(b.item.isEnabled());
    EXPECT_TRUE(b.indicator.isVisible());
    EXPECT_EQ(controller.level(), 150);
}

TEST(AsyncChange, AThrowingWriteOrAnItemWithoutHandlerStillGivesTheControlBack) {
    SlowController controller;
    Control a;
    controller.asyncSetProperty("level", -1, &a.item);
    ASSERT_TRUE(waitFor([&] { return a.item.isEnabled(); }));
    EXPECT_FALSE(a.indicator.isVisible());

    QQuickItem bare;
    bare.setEnabled(false);
    controller.asyncSetProperty("level", 5, &bare);
    ASSERT_TRUE(waitFor([&] { return bare.isEnabled(); }));

    // An item destroyed before its write finished does not keep the count up for the next change.
    auto* doomed = new QQuickItem();
    controller.asyncSetProperty("level", 40, doomed);
    delete doomed;
    ASSERT_TRUE(waitFor([&] { return controller.pendingChanges() == 0; }));
    Control c;
    controller.asyncSetProperty("level", 1, &c.item);
    ASSERT_TRUE(waitFor([&] { return c.item.isEnabled(); }));
}

// Which answers a question yields, for each way the user ends it, in each button layout.
TEST(Question, ButtonsAndClosingBecomeExactlyOneAnswerBeforeDismissed) {
    struct Row {
        bool yesOnRight;
        const char* action; // "left", "right", "close"
        const char* answers;
    };
    const Row rows[] = {{false, "left", "accepted dismissed"}, {false, "right", "rejected dismissed"},
                        {false, "close", "rejected dismissed"}, {true, "left", "rejected dismissed"},
                        {true, "right", "accepted dismissed"},  {true, "close", "rejected dismissed"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + (row.yesOnRight ? " yes-on-right" : " yes-on-left"));
        ErrorInterface* hub = ErrorInterface::instance();
        QSignalSpy displayed(hub, &ErrorInterface::displayDialog);
        MessageDialog* dialog = row.yesOnRight
                                    ? MessageDialog::create("Turn off", "Games lose the relay.", "Do you want to continue?",
                                                            "Cancel", "Yes, turn off?", false)
                                    : MessageDialog::create("Restart needed", "The method changes.", "Restart now?");
        std::string answers;
        QObject::connect(dialog, &MessageDialog::accepted, [&] { answers += "accepted "; });
        QObject::connect(dialog, &MessageDialog::rejected, [&] { answers += "rejected "; });
        QObject::connect(dialog, &MessageDialog::dismissed, [&] { answers += "dismissed"; });
        dialog->show();
        dialog->show();
        ASSERT_EQ(displayed.count(), 1);
        if (!row.yesOnRight) {
            EXPECT_EQ(displayed[0][1].toString(), "The method changes.\n\nRestart now?");
            EXPECT_EQ(displayed[0][3].toString(), "Yes");
        } else {
            EXPECT_EQ(displayed[0][6].toString(), "Do you want to continue?");
            EXPECT_FALSE(displayed[0][5].toBool());
        }
        EXPECT_EQ(displayed[0][2].toString(), "info");
        if (std::string(row.action) == "left") {
            hub->leftButtonClicked();
        } else if (std::string(row.action) == "right") {
            hub->rightButtonClicked();
        }
        hub->dismissed();
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, row.answers);
        EXPECT_FALSE(hub->displaying());
    }
}

} // namespace

#include "user_feedback_test.moc"
