#pragma once

// One resolver as the user interface shows it: its name and addresses, its place in the ranking and its last
// measured response time, from which its status follows.

#include <QObject>
#include <QString>

namespace tarnova {

class DnsServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString primaryIp READ primaryIp NOTIFY primaryIpChanged)
    Q_PROPERTY(QString secondaryIp READ secondaryIp NOTIFY secondaryIpChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(int responseTimeMs READ responseTimeMs NOTIFY responseTimeMsChanged)
    Q_PROPERTY(bool isFastest READ isFastest NOTIFY isFastestChanged)

public:
    enum Status { Unresponsive = 0, Poor = 1, Fair = 2, Good = 3, NotMeasured = 4 };
    Q_ENUM(Status)

    // Response times with a meaning of their own: no reply, and not measured.
    static constexpr int kNoReply = 201;
    static constexpr int kNotMeasured = -1;

    explicit DnsServer(QObject* parent = nullptr);

    QString name() const { return name_; }
    QString primaryIp() const { return primaryIp_; }
    QString secondaryIp() const { return secondaryIp_; }
    Status status() const { return status_; }
    int index() const { return index_; }
    int responseTimeMs() const { return responseTimeMs_; }
    bool isFastest() const { return isFastest_; }

    void setName(const QString& value);
    void setPrimaryIp(const QString& value);
    void setSecondaryIp(const QString& value);
    void setIndex(int value);
    void setResponseTimeMs(int value);
    void setIsFastest(bool value);

signals:
    void nameChanged();
    void primaryIpChanged();
    void secondaryIpChanged();
    void statusChanged();
    void indexChanged();
    void responseTimeMsChanged();
    void isFastestChanged();

private slots:
    void updateStatus();

private:
    QString name_;
    QString primaryIp_;
    QString secondaryIp_;
    Status status_ = Unresponsive;
    int index_ = -1;
    int responseTimeMs_ = kNoReply;
    bool isFastest_ = false;
};

} // namespace tarnova
