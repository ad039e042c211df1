#include "core/error_interface.h"

#include "core/log.h"

#include <QTimer>

#include <boost/format.hpp>

namespace tarnova {

DialogCallback::DialogCallback(QObject* parent) : QObject(parent) {
    connect(this, &DialogCallback::dismissed, this, &QObject::deleteLater, Qt::DirectConnection);
}

QString dialogTypeName(int severity) {
    switch (severity) {
    case 0:
        return QStringLiteral("success");
    case 1:
        return QStringLiteral("info");
    case 2:
        return QStringLiteral("warning");
    case 3:
        return QStringLiteral("error");
    default:
        return QString();
    }
}

ErrorInterface* ErrorInterface::instance() {
    static ErrorInterface* hub = new ErrorInterface();
    return hub;
}

DialogCallback* ErrorInterface::addDialog(const QString& title, const QString& message, int severity,
                                          const QString& buttonLeftText, const QString& buttonRightText,
                                          bool leftButtonActive, const QString& subBodyText) {
    auto* callback = new DialogCallback(this);
    DialogRequest request{title,           message,          severity,    buttonLeftText,
                          buttonRightText, leftButtonActive, subBodyText, callback};
    if (displayed_ == nullptr) {
        display(request);
    } else if (queue_.size() < kMaxQueuedDialogs) {
        queue_.push_back(request);
    } else {
        logErrorFormat(boost::format("Max number of queued dialogs reached, discarding %1% - %2%") %
                       title.toStdString() % message.toStdString());
        QTimer::singleShot(0, this, [callback]() { emit callback->dismissed(); });
    }
    return callback;
}

void ErrorInterface::display(const DialogRequest& request) {
    emit displayDialog(request.title, request.message, dialogTypeName(request.severity), request.buttonLeftText,
                       request.buttonRightText, request.leftButtonActive, request.subBodyText);
    emit request.callback->shown();
    displayed_ = request.callback;
}

void ErrorInterface::dismissed() {
    if (displayed_ != nullptr) {
        emit displayed_->dismissed();
    }
    displayed_ = nullptr;
    if (!queue_.empty()) {
        DialogRequest next = queue_.front();
        queue_.pop_front();
        display(next);
    }
}

void ErrorInterface::leftButtonClicked() {
    if (displayed_ != nullptr) {
        emit displayed_->leftButtonClicked();
    }
}

void ErrorInterface::rightButtonClicked() {
    if (displayed_ != nullptr) {
        emit displayed_->rightButtonClicked();
    }
}

void ErrorInterface::notifyUserMessageShown(qlonglong msg_id) {
    if (userMessageShownHandler) {
        userMessageShownHandler(msg_id);
    }
}

void ErrorInterface::dontShowUserMessageAnymore(qlonglong msg_id) {
    if (userMessageDontShowHandler) {
        userMessageDontShowHandler(msg_id);
    }
}

} // namespace tarnova
