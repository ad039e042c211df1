#pragma once

// The one hub through which the program's logic asks the user interface to show something: modal dialogs,
// shown one at a time from a queue of at most five, each with a callback object of its own; and notices
// (notifications, toasts, snack bars and the like), plain signals that bypass the queue. GUI thread only.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace tarnova {

// The asking code's view of one dialog. Deletes itself on the event-loop pass after `dismissed`.
class DialogCallback : public QObject {
    Q_OBJECT

public:
    explicit DialogCallback(QObject* parent);

signals:
    void shown();
    void dismissed();
    void leftButtonClicked();
    void rightButtonClicked();
};

// "success", "info", "warning", "error" for 0 to 3; "" for any other severity.
QString dialogTypeName(int severity);

class ErrorInterface : public QObject {
    Q_OBJECT

public:
    struct DialogRequest {
        QString title;
        QString message;
        int32_t severity = 0;
        QString buttonLeftText;
        QString buttonRightText;
        bool leftButtonActive = false;
        QString subBodyText;
        DialogCallback* callback = nullptr; // not owned
    };

    static constexpr std::size_t kMaxQueuedDialogs = 5;

    static ErrorInterface* instance();

    // Displays the dialog at once when none is displayed, queues it when fewer than five wait, else discards it
    // (logged; its callback is dismissed on the next pass). Never returns null.
    DialogCallback* addDialog(const QString& title, const QString& message, int severity,
                              const QString& buttonLeftText = QString(), const QString& buttonRightText = QString(),
                              bool leftButtonActive = false, const QString& subBodyText = QString());

    // The user-messages receiver of the session, installed by the application object (empty without a session).
    std::function<void(qlonglong)> userMessageShownHandler;
    std::function<void(qlonglong)> userMessageDontShowHandler;

    Q_INVOKABLE void dismissed();
    Q_INVOKABLE void leftButtonClicked();
    Q_INVOKABLE void rightButtonClicked();
    Q_INVOKABLE void notifyUserMessageShown(qlonglong msg_id);
    Q_INVOKABLE void dontShowUserMessageAnymore(qlonglong msg_id);

    std::size_t queuedDialogs() const { return queue_.size(); }
    bool displaying() const { return displayed_ != nullptr; }

signals:
    void displayDialog(QString title, QString message, QString severity, QString buttonLeftText,
                       QString buttonRightText, bool leftButtonActive, QString subBodyText);
    void displayNotification(QString title, QString message, QString severity);
    void displayCsat(QString connection_id, QString app_name, QString app_id);
    void displayFsRemoved(int app_id, QString app_name, QString app_categ, QString fs_name, QString fs_country_code);
    void displayFsUnavailable(int app_id, QString app_name, QString app_categ, QString fs_name,
                              QString fs_country_code);
    void displayCustomServerRemoved(int app_id, QString app_name, QString app_categ, QString cs_name);
    void displayToast(QString title, QString message, QString severity);
    void displaySnackbar(QString title, QString message, QString severity);
    void displayAsiaAutomaticFSDialog();
    void userMessageAdded(qlonglong msg_id, QJsonObject msg);
    void userMessageUpdated(qlonglong msg_id, QJsonObject msg);
    void userMessageRemoved(qlonglong msg_id);
    void reuseDetected();
    void trafficShaperDisabledForDrWebConfict();

private:
    void display(const DialogRequest& request);

    DialogCallback* displayed_ = nullptr;
    std::deque<DialogRequest> queue_;
};

} // namespace tarnova
