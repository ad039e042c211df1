#include "account_fixture.h"

#include "account/tn_web_view.h"

#include <QQuickWindow>

namespace account_test {
namespace {

using tarnova::TNWebView;

int statusOf(const QList<QVariant>& signal) {
    return signal.at(0).toMap().value("status").toInt();
}

TEST(WebView, PagesOpenInTheBrowserOnlyOnceShownAndOnlyOnce) {
    QList<QUrl> opened;
    tarnova::setBrowserOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    TNWebView view;
    QSignalSpy loading(&view, &TNWebView::loadingChanged);
    QSignalSpy completed(&view, &TNWebView::navigationCompleted);
    QSignalSpy urlChanged(&view, &TNWebView::urlChanged);
    view.setSize(QSizeF(300, 200));
    view.setUrl(QUrl("http://localhost:1234/recaptcha.html"));
    view.setUrl(QUrl("http://localhost:1234/recaptcha.html"));
    EXPECT_EQ(urlChanged.count(), 1);
    EXPECT_TRUE(opened.isEmpty()) << "no window yet";

    QQuickWindow window;
    window.resize(400, 300);
    view.setParentItem(window.contentItem());
    waitFor([] { return false; }, 20);
    EXPECT_TRUE(opened.isEmpty()) << "the window is not shown";
    window.show();
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }, 2000));
    EXPECT_EQ(opened.front(), QUrl("http://localhost:1234/recaptcha.html"));
    ASSERT_EQ(loading.count(), 2);
    EXPECT_EQ(statusOf(loading.at(0)), TNWebView::LoadStartedStatus);
    EXPECT_EQ(statusOf(loading.at(1)), TNWebView::LoadSucceededStatus);
    EXPECT_TRUE(completed.last().at(0).toBool());
    view.updateLayout();
    EXPECT_EQ(opened.size(), 1) << "a layout pass opens nothing again";

    // A document with an upper-case head end gets its base element right before it, and wins over the url.
    view.loadHtml("<html><HEAD><title>t</title></HEAD><body>x</body></html>", "https://base.example/");
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.back().isLocalFile());
    EXPECT_EQ(view.lastDocument(),
              "<html><HEAD><title>t</title><base href=\"https://base.example/\"></HEAD><body>x</body></html>");
    QFile file(opened.back().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), view.lastDocument().toUtf8());
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    view.loadHtml("<p>no head</p>", "https://base.example/");
    EXPECT_EQ(view.lastDocument(), "<p>no head</p>");

    // The reserved host is refused; a hidden item or a zero width opens nothing until shown again.
    view.setUrl(QUrl(QStringLiteral("https://%1/x").arg(TNWebView::virtualHost)));
    EXPECT_EQ(statusOf(loading.last()), TNWebView::LoadFailedStatus);
    EXPECT_FALSE(completed.last().at(0).toBool());
    const int before = opened.size();
    view.setWidth(0);
    view.setUrl(QUrl("http://localhost:1234/other"));
    EXPECT_EQ(opened.size(), before);
    view.setWidth(300);
    view.updateLayout();
    EXPECT_EQ(opened.size(), before + 1);
    tarnova::setBrowserOpener({});
}

} // namespace
} // namespace account_test
