#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace tarnova::uitest {

// Stands for RTT_SamplesGenerator: a list of (time in ms since the epoch, value in ms) that the test fills.
// QML creates it as FakeSamplesGenerator of `tarnova.test`.
class FakeSamplesGenerator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY sampleAdded)

public:
    struct Sample {
        qint64 timeMs;
        int value;
    };

    Q_INVOKABLE void addSample(double timeMs, int value);
    Q_INVOKABLE void clear();
    Q_INVOKABLE int valueAt(double timestampMs) const;

    int count() const { return static_cast<int>(samples_.size()); }
    const QList<Sample>& samples() const { return samples_; }

signals:
    // time in 100-nanosecond units since the epoch, as the real generator reports it.
    void sampleAdded(qint64 time, int value, bool is_overwrite);
    void samplesCleared();

private:
    QList<Sample> samples_;
};

// Stands for RttChartController (module `RttChartController` 1.0): the window and value range, the series'
// points for the window, and the scroll limits work as the chart expects of the real controller (Generic
// series only); every addSeries, removeAllSeries and scrollRight call is recorded.
class FakeRttChartController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime xAxisMin READ xAxisMin WRITE setXAxisMin NOTIFY xAxisMinChanged)
    Q_PROPERTY(QDateTime xAxisMax READ xAxisMax WRITE setXAxisMax NOTIFY xAxisMaxChanged)
    Q_PROPERTY(qreal yAxisMin READ yAxisMin CONSTANT)
    Q_PROPERTY(qreal yAxisMax READ yAxisMax NOTIFY yAxisMaxChanged)
    Q_PROPERTY(bool autoscroll READ autoscroll WRITE setAutoscroll NOTIFY autoscrollChanged)
    Q_PROPERTY(
        qreal visibleDatapoints READ visibleDatapoints WRITE setVisibleDatapoints NOTIFY visibleDatapointsChanged)
    Q_PROPERTY(bool canScrollLeft READ canScrollLeft NOTIFY canScrollChanged)
    Q_PROPERTY(bool canScrollRight READ canScrollRight NOTIFY canScrollChanged)
    // Records.
    Q_PROPERTY(QVariantList addedSeries READ addedSeries NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList scrollCalls READ scrollCalls NOTIFY recordsChanged)
    Q_PROPERTY(int removeAllCalls READ removeAllCalls NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList visibleDatapointsWrites READ visibleDatapointsWrites NOTIFY recordsChanged)

public:
    enum SeriesType { Generic = 0, Uptime = 1, PacketLoss = 2 };
    Q_ENUM(SeriesType)

    FakeRttChartController();

    Q_INVOKABLE void addSeries(QObject* series, QObject* generator, int stype = Generic);
    Q_INVOKABLE void removeAllSeries();
    Q_INVOKABLE void scrollRight(qint64 msec);

    QDateTime xAxisMin() const { return QDateTime::fromMSecsSinceEpoch(minMs_); }
    QDateTime xAxisMax() const { return QDateTime::fromMSecsSinceEpoch(maxMs_); }
    void setXAxisMin(const QDateTime& value);
    void setXAxisMax(const QDateTime& value);
    qreal yAxisMin() const { return 0; }
    qreal yAxisMax() const { return yMax_; }
    bool autoscroll() const { return autoscroll_; }
    void setAutoscroll(bool value);
    qreal visibleDatapoints() const { return visibleDatapoints_; }
    void setVisibleDatapoints(qreal minutes);
    bool canScrollLeft() const { return haveSamples() && oldestMs_ < minMs_; }
    bool canScrollRight() const { return haveSamples() && newestMs_ > maxMs_; }

    QVariantList addedSeries() const { return addedSeries_; }
    QVariantList scrollCalls() const { return scrollCalls_; }
    int removeAllCalls() const { return removeAllCalls_; }
    QVariantList visibleDatapointsWrites() const { return visibleDatapointsWrites_; }

signals:
    void xAxisMinChanged();
    void xAxisMaxChanged();
    void yAxisMaxChanged();
    void autoscrollChanged();
    void visibleDatapointsChanged();
    void canScrollChanged();
    void recordsChanged();

private:
    struct Record {
        QPointer<QObject> series;
        QPointer<FakeSamplesGenerator> generator;
    };

    bool haveSamples() const { return newestMs_ >= 0; }
    void recomputeExtremes();
    void moveWindowToNewest();
    void setWindow(qint64 minMs, qint64 maxMs);
    void fill(const Record& record);
    void fillAll();
    void recomputeYMax();
    void onSample(FakeSamplesGenerator* generator, qint64 timeMs);

    qint64 minMs_;
    qint64 maxMs_;
    qint64 newestMs_ = -1;
    qint64 oldestMs_ = -1;
    qreal yMax_ = 1;
    bool autoscroll_ = true;
    bool following_ = true;
    qreal visibleDatapoints_ = 1;
    QList<Record> records_;
    QVariantList addedSeries_;
    QVariantList scrollCalls_;
    int removeAllCalls_ = 0;
    QVariantList visibleDatapointsWrites_;
};

} // namespace tarnova::uitest
