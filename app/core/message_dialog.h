#pragma once

// A yes/no question that the program's controllers put to the user through the dialog queue. It draws nothing:
// it turns the dialog's buttons into accepted or rejected, a close without a button into rejected, and deletes
// itself after dismissed.

#include <QObject>
#include <QString>

namespace tarnova {

class MessageDialog : public QObject {
    Q_OBJECT

public:
    explicit MessageDialog(QObject* parent = nullptr);

    // "Yes" on the left, "No" on the right; the message is the text, an empty line and the question.
    static MessageDialog* create(const QString& title, const QString& text, const QString& question);
    // Buttons of the caller's choosing; the right button means yes.
    static MessageDialog* create(const QString& title, const QString& text, const QString& subBodyText,
                                 const QString& buttonLeftText, const QString& buttonRightText,
                                 bool leftButtonActive);

    // Queues the dialog once; later calls do nothing.
    void show();

    bool isShown() const { return shown_; }

signals:
    void dismissed();
    void accepted();
    void rejected();

private:
    void onLeftButton();
    void onRightButton();
    void onDismissed();
    void answer(bool yes);

    bool shown_ = false;
    bool answeredYes_ = false;
    bool answeredNo_ = false;
    QString title_;
    QString message_;
    QString buttonLeftText_;
    QString buttonRightText_;
    bool leftButtonActive_ = true;
    QString subBodyText_;
    bool yesOnRight_ = false;
};

} // namespace tarnova
