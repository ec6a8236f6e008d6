// The banner, the menu command and the alert of update checking, driven
// headless against a real UpdateChecker whose feed lies on an HTTP server of
// the test's own (or that has no feed URL at all, for the alert).
#include "UpdateAlert.h"
#include "UpdateBanner.h"
#include "UpdateCommand.h"

#include "FeedSignature.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"
#include "update/LocalHttpServer.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shared by the server routes, the configured feed URL and the request counts, so the three cannot
// drift apart. The signature lives at the same path with ".sig" appended.
const QString kFeedPath = u"/feed.json"_s;

// The build number is the part that varies; the version text stays 2.0. Against the installed
// build 10, feedJson(11) is therefore an update and feedJson(10) is not.
QByteArray feedJson(qint64 build) {
    return R"({"apps":[{"id":"tovira","versions":[{"version":"2.0","build":)" +
           QByteArray::number(build) + R"(,"notes":["Nhanh hơn"]}]}]})";
}

// Tovira 1.0, build 10, with its feed on a local server (or without a feed
// URL), and a window that hosts a banner above some content and the alert.
struct Setup {
    // Members are destroyed in reverse order: the window goes first, with the banner and label it
    // owns, then the checker the banner refers to, and then the network manager the checker holds
    // a pointer to. Keep this order when adding members.
    LocalHttpServer server;
    QNetworkAccessManager network;
    // The public half goes into the checker's info and the seed signs what publish() serves, so
    // the two must come from the same pair.
    FeedKeyPair keys = generateFeedKeyPair();
    std::unique_ptr<UpdateChecker> checker;
    QList<QUrl> opened;

    QWidget window;
    UpdateBanner* banner = nullptr;
    QLabel* content = nullptr;
    UpdateAlert* alert = nullptr;

    // Must succeed before the other methods are used, since checker, banner and alert stay null
    // until then. With `configured` false the info has no feed URL, which is the state the alert
    // test needs.
    [[nodiscard]] bool make(bool configured) {
        if (!server.listen())
            return false;
        // Keeps a proxy configured on the machine from catching requests meant for the local
        // server.
        network.setProxy(QNetworkProxy::NoProxy);
        QVariantMap info{{kInfoBundleName, u"Tovira"_s},
                         {kInfoShortVersion, u"1.0"_s},
                         {kInfoBuild, u"10"_s},
                         {kInfoPublicKey, QString::fromLatin1(keys.publicKey.toBase64())}};
        if (configured)
            info.insert(kInfoFeedURL, server.url(kFeedPath));
        checker = std::make_unique<UpdateChecker>(info, &network);
        // Records the URL instead of starting a browser. The lambda holds `this`, which is fine
        // because the checker is a member and dies with the Setup.
        checker->setUrlOpener([this](const QUrl& url) { opened.append(url); });

        auto* layout = new QVBoxLayout(&window);
        banner = new UpdateBanner(*checker, &window);
        content = new QLabel(u"content"_s, &window);
        layout->addWidget(banner);
        layout->addWidget(content);
        alert = new UpdateAlert(&window, *checker);
        return true;
    }

    // Shows the window and, with a feed URL, waits for the first check of
    // the periodic loop that appearing starts, so it cannot overlap the
    // checks that the test makes.
    [[nodiscard]] bool show() {
        // The spy has to exist before the window appears, because the check may finish while the
        // window is still being exposed. The return line therefore looks at what was already
        // recorded before it waits.
        QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        return !checker->feedURL() || !finished.isEmpty() || finished.wait(20000);
    }

    // Signs exactly the bytes that are served, so the JSON is built once and used for both. Call
    // it again to change what the next check sees.
    void publish(qint64 build) {
        const QByteArray feed = feedJson(build);
        server.serve(kFeedPath, feed);
        server.serve(kFeedPath + u".sig"_s, signFeed(keys.seed, feed).toBase64());
    }

    // True means that a check finished within 20 seconds, not that it succeeded. Without a feed
    // URL the signal can arrive inside check() itself, so the recorded signals are looked at
    // before waiting.
    [[nodiscard]] bool check(bool manual) {
        QSignalSpy finished(checker.get(), &UpdateChecker::checkFinished);
        checker->check(manual);
        return !finished.isEmpty() || finished.wait(20000);
    }

    // A missing label yields an empty string, so a renamed object shows up as a failed comparison
    // rather than a crash.
    QString labelText(const char* name) const {
        const auto* label = banner->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QString();
    }
};

}  // namespace

class TestUpdateUi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void bannerFollowsAvailable();
    void alertShowsMessageAndClearsIt();
    void commandPlacement_data();
    void commandPlacement();
    void commandUpToDateShowsAlert();
    void commandFindingUpdateShowsBannerOnly();
    void windowAppearingStartsQuietPeriodicCheck();
    void languageSwitchRedrawsTexts();
};

void TestUpdateUi::initTestCase() {
    // A store in memory replaces the shared one before the language is chosen, so the tests start
    // from no stored settings.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
}

// Runs after each test function, also a failed or skipped one. Without it the English set by the
// language test would leak into tests that compare Vietnamese texts.
void TestUpdateUi::cleanup() {
    Lang::shared().setChoice(AppLanguage::vi);
}

void TestUpdateUi::bannerFollowsAvailable() {
    Setup s;
    QVERIFY(s.make(true));
    QVERIFY(s.show());

    // No update known: the banner takes no room above the content.
    QVERIFY(!s.banner->isVisible());
    // With the banner hidden the content starts right at the layout's top margin; the same value
    // is used at the end to show that the room is given back.
    const int top = s.window.layout()->contentsMargins().top();
    QCOMPARE(s.content->y(), top);

    s.publish(11);
    QVERIFY(s.check(true));
    QTRY_VERIFY(s.banner->isVisible());
    QCOMPARE(s.labelText("headline"), u"Đã có Tovira 2.0"_s);
    QCOMPARE(s.labelText("current"), u"Bạn đang dùng bản 1.0."_s);
    auto* download = s.banner->findChild<QPushButton*>(u"download"_s);
    QVERIFY(download);
    QCOMPARE(download->text(), u"Tải bản mới"_s);
    // The layout moves the content when its events are handled, so the position is polled instead
    // of read once.
    QTRY_VERIFY(s.content->y() >= s.banner->y() + s.banner->height());
    // The notes are for elsewhere, never the window.
    for (const QLabel* label : s.banner->findChildren<QLabel*>())
        QVERIFY(!label->text().contains(u"Nhanh hơn"_s));
    QVERIFY(!s.alert->box());

    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(s.opened, QList<QUrl>{*s.checker->downloadPageURL()});

    // Build 10 equals the installed one, so the update known so far is withdrawn. The check is not
    // manual, which shows that a quiet check also updates the banner.
    s.publish(10);
    QVERIFY(s.check(false));
    QVERIFY(!s.banner->isVisible());
    QTRY_COMPARE(s.content->y(), top);
}

void TestUpdateUi::alertShowsMessageAndClearsIt() {
    Setup s;
    QVERIFY(s.make(false));
    QVERIFY(s.show());
    QVERIFY(!s.alert->box());

    QVERIFY(s.check(true));
    QMessageBox* box = s.alert->box();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), u"Cập nhật"_s);
    QCOMPARE(box->text(), u"Chưa cấu hình địa chỉ kiểm tra cập nhật."_s);
    QCOMPARE(box->buttons().size(), 1);
    QVERIFY(box->button(QMessageBox::Ok));

    box->button(QMessageBox::Ok)->click();
    // The message is gone as soon as the button is clicked, while the box may need the event loop
    // to disappear, hence the polling below.
    QVERIFY(!s.checker->message().has_value());
    QTRY_VERIFY(!s.alert->box());
    // Gives a queued reappearance the chance to happen before the box is looked for again.
    QCoreApplication::processEvents();
    QVERIFY2(!s.alert->box(), "the same text does not come back by itself");

    // Another report brings it back.
    QVERIFY(s.check(true));
    QVERIFY(s.alert->box());
    QCOMPARE(s.alert->box()->text(), u"Chưa cấu hình địa chỉ kiểm tra cập nhật."_s);
}

void TestUpdateUi::commandPlacement_data() {
    QTest::addColumn<bool>("withAbout");
    QTest::addColumn<int>("index");
    // The menu holds two items, at 0 and 1. After the about item the command lands at 1 and pushes
    // the other to 2; without one it is appended at 2.
    QTest::newRow("after the about item") << true << 1;
    QTest::newRow("at the end without one") << false << 2;
}

void TestUpdateUi::commandPlacement() {
    QFETCH(bool, withAbout);
    QFETCH(int, index);

    UpdateChecker checker{QVariantMap()};
    QMenu menu;
    QAction* first = menu.addAction(u"Giới thiệu"_s);
    // The role marks the about item, not its text: both rows use the same text and differ in the
    // role alone.
    if (withAbout)
        first->setMenuRole(QAction::AboutRole);
    menu.addAction(u"Thoát"_s);

    QAction* command = installUpdateCommand(&menu, checker);
    QCOMPARE(menu.actions().indexOf(command), index);
    QCOMPARE(command->text(), u"Kiểm tra cập nhật…"_s);
    QVERIFY(command->shortcut().isEmpty());
}

void TestUpdateUi::commandUpToDateShowsAlert() {
    Setup s;
    QVERIFY(s.make(true));
    QMenu menu;
    QAction* command = installUpdateCommand(&menu, *s.checker);
    QVERIFY(s.show());
    s.publish(10);

    // Created after show() has seen the opening check finish, so that check is not in the list.
    // The argument `true` marks a manual check, here the one from the command.
    QSignalSpy finished(s.checker.get(), &UpdateChecker::checkFinished);
    command->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{true}), 20000);
    QVERIFY(s.alert->box());
    QCOMPARE(s.alert->box()->text(), u"Bạn đang dùng bản mới nhất (1.0)."_s);
    QVERIFY(!s.banner->isVisible());

    s.alert->box()->button(QMessageBox::Ok)->click();
    QVERIFY(!s.checker->message().has_value());
    QTRY_VERIFY(!s.alert->box());
}

void TestUpdateUi::commandFindingUpdateShowsBannerOnly() {
    Setup s;
    QVERIFY(s.make(true));
    QMenu menu;
    QAction* command = installUpdateCommand(&menu, *s.checker);
    QVERIFY(s.show());
    QVERIFY(!s.banner->isVisible());
    // Published after the opening check, so the update can be found by nothing but the command.
    s.publish(11);

    QSignalSpy finished(s.checker.get(), &UpdateChecker::checkFinished);
    command->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{true}), 20000);
    QVERIFY(s.banner->isVisible());
    QVERIFY(!s.alert->box());
    QVERIFY(!s.checker->message().has_value());
}

void TestUpdateUi::windowAppearingStartsQuietPeriodicCheck() {
    Setup s;
    QVERIFY(s.make(true));
    // The feed must be in place before the window shows, because showing it starts the check being
    // tested.
    s.publish(10);
    QSignalSpy finished(s.checker.get(), &UpdateChecker::checkFinished);

    s.window.show();
    QVERIFY(finished.wait(20000));
    // Taking the signal out of the list matters: the last line of this test demands that no
    // further `false` arrives.
    QCOMPARE(finished.takeFirst(), QVariantList{false});
    QCOMPARE(s.server.count(kFeedPath), 1);
    // Up to date, but a periodic check reports nothing, so no alert.
    QVERIFY(!s.checker->message().has_value());
    QVERIFY(!s.alert->box());

    // Appearing again starts no second loop: only the manual check below
    // reaches the server.
    s.window.hide();
    s.window.show();
    QVERIFY(s.check(true));
    QCOMPARE(s.server.count(kFeedPath), 2);
    QVERIFY(finished.contains(QVariantList{true}));
    QVERIFY(!finished.contains(QVariantList{false}));
}

void TestUpdateUi::languageSwitchRedrawsTexts() {
    Setup s;
    QVERIFY(s.make(true));
    s.publish(11);
    QMenu menu;
    QAction* command = installUpdateCommand(&menu, *s.checker);
    // The window is never shown here; the texts are read straight from the widgets, once the check
    // has given the banner its update.
    QVERIFY(s.check(true));

    Lang::shared().setChoice(AppLanguage::en);
    // A lookup that returns its own key means that there is no translation, and then the
    // comparisons below would prove nothing.
    const QString title = Lang::shared().translate(u"Kiểm tra cập nhật…"_s);
    const QString button = Lang::shared().translate(u"Tải bản mới"_s);
    if (title == u"Kiểm tra cập nhật…"_s || button == u"Tải bản mới"_s)
        QSKIP("the English table has no entries for the update texts yet");
    QCOMPARE(command->text(), title);
    QCOMPARE(s.banner->findChild<QPushButton*>(u"download"_s)->text(), button);
    QCOMPARE(s.labelText("headline"), L("Đã có %@ %@", u"Tovira"_s, u"2.0"_s));
    QCOMPARE(s.labelText("current"), L("Bạn đang dùng bản %@.", u"1.0"_s));
}

// Widgets need a QApplication, which this macro creates because the test is built with the widgets
// module.
QTEST_MAIN(TestUpdateUi)
#include "TestUpdateUi.moc"
