#include "fakes/fake_rtt_chart.h"

#include <QAreaSeries>
#include <QLineSeries>
#include <QVariantMap>
#include <QXYSeries>
#include <algorithm>

#include "fakes/fake_registry.h"

namespace tarnova::uitest {

void FakeSamplesGenerator::addSample(double timeMs, int value) {
    samples_.append({static_cast<qint64>(timeMs), value});
    emit sampleAdded(static_cast<qint64>(timeMs) * 10000, value, false);
}

void FakeSamplesGenerator::clear() {
    samples_.clear();
    emit samplesCleared();
}

int FakeSamplesGenerator::valueAt(double timestampMs) const {
    for (const Sample& sample : samples_)
        if (sample.timeMs == static_cast<qint64>(timestampMs))
            return sample.value;
    return -1;
}

namespace {

QXYSeries* pointsOf(QObject* series) {
    if (auto* area = qobject_cast<QAreaSeries*>(series))
        return area->upperSeries();
    return qobject_cast<QXYSeries*>(series);
}

bool isVisible(QObject* series) {
    auto* abstract = qobject_cast<QAbstractSeries*>(series);
    return abstract && abstract->isVisible();
}

} // namespace

FakeRttChartController::FakeRttChartController() {
    maxMs_ = QDateTime::currentMSecsSinceEpoch();
    minMs_ = maxMs_ - 60000;
}

void FakeRttChartController::addSeries(QObject* series, QObject* generator, int stype) {
    addedSeries_.append(QVariantMap{{"name", series ? series->property("name") : QVariant()},
                                    {"type", stype},
                                    {"hasGenerator", generator != nullptr}});
    emit recordsChanged();
    QXYSeries* points = pointsOf(series);
    if (!points)
        return;
    points->clear();
    auto* samples = qobject_cast<FakeSamplesGenerator*>(generator);
    if (!samples)
        return;
    records_.append({series, samples});
    connect(samples, &FakeSamplesGenerator::sampleAdded, this,
            [this, samples](qint64 time, int, bool) { onSample(samples, time / 10000); });
    connect(samples, &FakeSamplesGenerator::samplesCleared, this, [this] {
        recomputeExtremes();
        fillAll();
    });
    if (auto* abstract = qobject_cast<QAbstractSeries*>(series))
        connect(abstract, &QAbstractSeries::visibleChanged, this, [this] {
            recomputeExtremes();
            recomputeYMax();
        });
    recomputeExtremes();
    moveWindowToNewest();
    following_ = true;
    fillAll();
}

void FakeRttChartController::removeAllSeries() {
    ++removeAllCalls_;
    for (const Record& record : records_)
        if (record.generator)
            disconnect(record.generator, nullptr, this, nullptr);
    records_.clear();
    newestMs_ = oldestMs_ = -1;
    emit canScrollChanged();
    recomputeYMax();
    emit recordsChanged();
}

void FakeRttChartController::scrollRight(qint64 msec) {
    scrollCalls_.append(msec);
    emit recordsChanged();
    if (!haveSamples())
        return;
    qint64 shift = std::min(msec, newestMs_ - maxMs_);
    if (minMs_ >= oldestMs_)
        shift = std::max(shift, oldestMs_ - minMs_);
    else
        shift = std::max<qint64>(shift, 0);
    if (shift == 0)
        return;
    setWindow(minMs_ + shift, maxMs_ + shift);
    following_ = maxMs_ >= newestMs_;
    fillAll();
}

void FakeRttChartController::setXAxisMin(const QDateTime& value) {
    setWindow(value.toMSecsSinceEpoch(), maxMs_);
}

void FakeRttChartController::setXAxisMax(const QDateTime& value) {
    setWindow(minMs_, value.toMSecsSinceEpoch());
}

void FakeRttChartController::setAutoscroll(bool value) {
    if (value == autoscroll_)
        return;
    autoscroll_ = value;
    emit autoscrollChanged();
    if (value && haveSamples() && following_) {
        moveWindowToNewest();
        fillAll();
    }
}

void FakeRttChartController::setVisibleDatapoints(qreal minutes) {
    visibleDatapoints_ = minutes;
    visibleDatapointsWrites_.append(minutes);
    moveWindowToNewest();
    emit visibleDatapointsChanged();
    emit recordsChanged();
    fillAll();
}

void FakeRttChartController::recomputeExtremes() {
    newestMs_ = oldestMs_ = -1;
    for (const Record& record : records_) {
        if (!record.generator || !isVisible(record.series))
            continue;
        for (const auto& sample : record.generator->samples()) {
            newestMs_ = std::max(newestMs_, sample.timeMs);
            oldestMs_ = oldestMs_ < 0 ? sample.timeMs : std::min(oldestMs_, sample.timeMs);
        }
    }
    emit canScrollChanged();
}

void FakeRttChartController::moveWindowToNewest() {
    const qint64 end = haveSamples() ? newestMs_ : QDateTime::currentMSecsSinceEpoch();
    setWindow(end - static_cast<qint64>(visibleDatapoints_ * 60000), end);
}

void FakeRttChartController::setWindow(qint64 minMs, qint64 maxMs) {
    const bool maxChanged = maxMs != maxMs_;
    const bool minChanged = minMs != minMs_;
    minMs_ = minMs;
    maxMs_ = maxMs;
    if (maxChanged)
        emit xAxisMaxChanged();
    if (minChanged)
        emit xAxisMinChanged();
    emit canScrollChanged();
}

void FakeRttChartController::fill(const Record& record) {
    QXYSeries* points = pointsOf(record.series);
    if (!points || !record.generator)
        return;
    QList<QPointF> list;
    for (const auto& sample : record.generator->samples())
        if (sample.timeMs >= minMs_ - 10000 && sample.timeMs <= maxMs_ + 1)
            list.append(QPointF(static_cast<qreal>(sample.timeMs), sample.value));
    points->replace(list);
}

void FakeRttChartController::fillAll() {
    for (const Record& record : records_)
        fill(record);
    recomputeYMax();
}

void FakeRttChartController::recomputeYMax() {
    qreal highest = 0;
    for (const Record& record : records_) {
        QXYSeries* points = pointsOf(record.series);
        if (!points || !isVisible(record.series))
            continue;
        for (const QPointF& point : points->points())
            highest = std::max(highest, point.y());
    }
    const qreal value = highest + 1;
    if (value != yMax_) {
        yMax_ = value;
        emit yAxisMaxChanged();
    }
}

void FakeRttChartController::onSample(FakeSamplesGenerator* generator, qint64 timeMs) {
    const bool wasInView = following_ || (haveSamples() && newestMs_ <= maxMs_);
    const qint64 previousNewest = newestMs_;
    recomputeExtremes();
    for (const Record& record : records_) {
        if (record.generator != generator)
            continue;
        if (isVisible(record.series) && timeMs > previousNewest && autoscroll_ && wasInView) {
            setWindow(timeMs - (maxMs_ - minMs_), timeMs);
            following_ = true;
            fillAll();
            return;
        }
        fill(record);
    }
    recomputeYMax();
}

} // namespace tarnova::uitest

using tarnova::uitest::FakeRttChartController;
using tarnova::uitest::FakeSamplesGenerator;
static const bool fakeChartTypesRegistered = ::tarnova::uitest::addFakeRegistration([] {
    qmlRegisterType<FakeRttChartController>("RttChartController", 1, 0, "RttChartController");
    qmlRegisterType<FakeSamplesGenerator>("tarnova.test", 1, 0, "FakeSamplesGenerator");
});
