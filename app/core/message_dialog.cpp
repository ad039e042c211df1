#include "core/message_dialog.h"

#include "core/error_interface.h"
#include "core/log.h"

namespace tarnova {

namespace {

void logQuestion(const QString& title, const QString& text) {
    if (isLogEnabled()) {
        logInfo(QStringLiteral("Question: [%1] %2").arg(title, text).toStdString());
    }
}

} // namespace

MessageDialog::MessageDialog(QObject* parent) : QObject(parent) {
    connect(this, &MessageDialog::dismissed, this, &QObject::deleteLater, Qt::DirectConnection);
}

MessageDialog* MessageDialog::create(const QString& title, const QString& text, const QString& question) {
    auto* dialog = new MessageDialog();
    dialog->title_ = title;
    dialog->message_ = text + QStringLiteral("\n\n") + question;
    dialog->buttonLeftText_ = tr("Yes");
    dialog->buttonRightText_ = tr("No");
    logQuestion(title, text);
    return dialog;
}

MessageDialog* MessageDialog::create(const QString& title, const QString& text, const QString& subBodyText,
                                     const QString& buttonLeftText, const QString& buttonRightText,
                                     bool leftButtonActive) {
    auto* dialog = new MessageDialog();
    dialog->title_ = title;
    dialog->message_ = text;
    dialog->subBodyText_ = subBodyText;
    dialog->buttonLeftText_ = buttonLeftText;
    dialog->buttonRightText_ = buttonRightText;
    dialog->leftButtonActive_ = leftButtonActive;
    dialog->yesOnRight_ = true;
    logQuestion(title, text);
    return dialog;
}

void MessageDialog::show() {
    if (shown_) {
        return;
    }
    DialogCallback* callback = ErrorInterface::instance()->addDialog(
        title_, message_, 1, buttonLeftText_, buttonRightText_, leftButtonActive_, subBodyText_);
    if (callback == nullptr) {
        return;
    }
    shown_ = true;
    connect(callback, &DialogCallback::dismissed, this, &MessageDialog::onDismissed);
    connect(callback, &DialogCallback::leftButtonClicked, this, &MessageDialog::onLeftButton);
    connect(callback, &DialogCallback::rightButtonClicked, this, &MessageDialog::onRightButton);
}

void MessageDialog::answer(bool yes) {
    if (yes) {
        answeredYes_ = true;
        emit accepted();
    } else {
        answeredNo_ = true;
        emit rejected();
    }
}

void MessageDialog::onLeftButton() {
    answer(!yesOnRight_);
}

void MessageDialog::onRightButton() {
    answer(yesOnRight_);
}

void MessageDialog::onDismissed() {
    if (!answeredYes_ && !answeredNo_) {
        answer(false);
    }
    emit dismissed();
}

} // namespace tarnova
