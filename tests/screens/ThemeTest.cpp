// The style sheet as the screens get it: loaded whole from the resource with every colour
// put in from the palette, set on the application, and drawn by a real screen.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "AboutUsViewController.h"
#include "Theme.h"

namespace {

QString rawSheet() {
    QFile file(QStringLiteral(":/style/netphone.qss"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The first match of the pattern in the text, or an empty string.
QString firstMatch(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern).match(text).captured();
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT
  private slots:
    void sheetIsLoadedWhole();
    void everyColourComesFromThePalette();
    void screensGetTheLoadedSheet_data();
    void screensGetTheLoadedSheet();
};

void ThemeTest::sheetIsLoadedWhole() {
    const QString raw = rawSheet();
    QVERIFY2(raw.contains(QLatin1String("QPushButton#key12[art=\"true\"]")),
             "the last rule of the sheet is missing");
    const QString sheet = Theme::styleSheet();
    QCOMPARE(firstMatch(sheet, QStringLiteral("@[A-Za-z]+")), QString());
    // Each placeholder became a colour: the sheet lost only the names.
    QVERIFY(sheet.contains(QLatin1String("background: ") + QLatin1String(Theme::kPage)));
    QVERIFY(sheet.contains(QLatin1String("stop:0 ") + QLatin1String(Theme::kHeaderTop)));
    QCOMPARE(sheet.count(QLatin1Char('{')), raw.count(QLatin1Char('{')));
}

void ThemeTest::everyColourComesFromThePalette() {
    // A colour written out in the sheet would escape the palette. Object names such as
    // "#_btnCall" and "#key1" are no colours: the look-ahead keeps them out.
    const QString raw = rawSheet();
    QCOMPARE(firstMatch(raw, QStringLiteral("#[0-9A-Fa-f]{3,8}(?![0-9A-Za-z_-])")), QString());
    QCOMPARE(firstMatch(raw, QStringLiteral("\\b(white|black|rgba?\\()")), QString());
}

void ThemeTest::screensGetTheLoadedSheet_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("version title") << "_labVersionTitle" << Theme::kSecondary << 13;
    QTest::newRow("version") << "_editVersion" << Theme::kText << 16;
    QTest::newRow("name") << "_labName" << Theme::kText << 20;
}

void ThemeTest::screensGetTheLoadedSheet() {
    QFETCH(QString, label);
    QFETCH(QString, colour);
    QFETCH(int, pixelSize);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    Theme::apply(*app);
    QCOMPARE(app->styleSheet(), Theme::styleSheet());

    AboutUsViewController screen;
    screen.resize(300, 500);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const auto* shown = screen.findChild<QLabel*>(label);
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->palette().color(QPalette::WindowText), QColor(colour));
    QCOMPARE(shown->font().pixelSize(), pixelSize);
}

QTEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
