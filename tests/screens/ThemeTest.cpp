// The style sheet as the screens get it: loaded whole from the resource with every colour
// put in from the palette, set on the application, and drawn by a real screen.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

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

// The relative luminance of a colour, and the contrast ratio of two (1 to 21).
double luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A translucent colour laid over an opaque one.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)),
                            float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

// Each rule of the sheet that gives a text colour, with the background its text is drawn
// on: the rule's own, or the one it sits on when the rule's is transparent or unset.
struct TextPair {
    const char* rule;
    const char* text;
    QColor background;
};

const QColor kGlass = over(QColor(255, 255, 255, 40), QColor(Theme::kHeaderBottom));

const TextPair kTextPairs[] = {
    {"QWidget", Theme::kText, QColor(Theme::kPage)},
    {"QWidget", Theme::kText, QColor(Theme::kCard)},
    {"QPushButton[role=\"primary\"]", Theme::kOnFill, QColor(Theme::kPrimaryText)},
    {"QPushButton[role=\"primary\"]", Theme::kOnFill, QColor(Theme::kPrimaryTextPressed)},
    {"QPushButton[role=\"link\"]", Theme::kPrimaryText, QColor(Theme::kPage)},
    {"QPushButton[role=\"link\"]:pressed", Theme::kPrimaryTextPressed, QColor(Theme::kPage)},
    {"QLabel#_imgBulletinBg", Theme::kBulletinText, QColor(Theme::kBulletin)},
    {"QLabel#_labBalanceTitle", Theme::kSecondary, QColor(Theme::kCard)},
    {"QLabel#_labBalanceHint", Theme::kSecondary, QColor(Theme::kCard)},
    {"QLabel#_labLowBalance", Theme::kWarning, QColor(Theme::kCard)},
    // The low-balance line's link (DialViewController) is drawn in the text blue.
    {"QLabel#_labLowBalance", Theme::kPrimaryText, QColor(Theme::kCard)},
    {"QWidget#_viewLastCall QLabel", Theme::kOnFill, QColor(Theme::kHeaderTop)},
    {"QWidget#_viewLastCall QLabel", Theme::kOnFill, QColor(Theme::kHeaderBottom)},
    {"QLabel#_labLastCallTitle", Theme::kHeaderSecondary, QColor(Theme::kHeaderBottom)},
    {"QWidget#_viewLastCall[notice=\"true\"] QLabel#_labLastCallTitle", Theme::kOnFill,
     QColor(Theme::kHeaderBottom)},
    {"QLabel#_labLastCallReason", Theme::kHeaderSecondary, QColor(Theme::kHeaderBottom)},
    {"QLineEdit#_textTel", Theme::kText, QColor(Theme::kPage)},
    {"QLineEdit#_textTel[inCall=\"true\"]", Theme::kSecondary, QColor(Theme::kPage)},
    {"QPushButton[key=\"true\"]", Theme::kText, QColor(Theme::kCard)},
    {"QPushButton[key=\"true\"]", Theme::kText, QColor(Theme::kKeyPressed)},
    {"QPushButton#_btnDelete", Theme::kSecondary, QColor(Theme::kPage)},
    {"QPushButton#_btnDelete:pressed", Theme::kText, QColor(Theme::kPage)},
    {"QWidget#CallingViewController QLabel", Theme::kOnFill, QColor(Theme::kHeaderBottom)},
    {"QLabel#_labCallStatus", Theme::kHeaderSecondary, QColor(Theme::kHeaderBottom)},
    {"QPushButton#_btnMute", Theme::kOnFill, kGlass},
    {"QPushButton#_btnMute:checked", Theme::kHeaderTop, QColor(Theme::kOnFill)},
    {"QLabel#_labQuality[level=\"good\"]", Theme::kQualityGood, QColor(Theme::kHeaderBottom)},
    {"QLabel#_labQuality[level=\"fair\"]", Theme::kQualityFair, QColor(Theme::kHeaderBottom)},
    {"QLabel#_labQuality[level=\"poor\"]", Theme::kQualityPoor, QColor(Theme::kHeaderBottom)},
    {"QTabBar#tabBar::tab", Theme::kSecondary, QColor(Theme::kCard)},
    {"QTabBar#tabBar::tab:selected", Theme::kPrimaryText, QColor(Theme::kCard)},
    {"QLabel#_labHint, QWidget#DisplayViewController QLabel#_editTips", Theme::kSecondary,
     QColor(Theme::kPage)},
    {"QPushButton[role=\"secondary\"]", Theme::kPrimaryText, QColor(Theme::kCard)},
    {"QPushButton[role=\"secondary\"]", Theme::kPrimaryText, QColor(Theme::kKeyPressed)},
    {"QComboBox QLabel#_labArrow", Theme::kSecondary, QColor(Theme::kCard)},
    {"QWidget#AudioSettingsViewController QLabel[role=\"caption\"]", Theme::kSecondary,
     QColor(Theme::kPage)},
    {"QTableWidget#_tableView", Theme::kText, QColor(Theme::kCard)},
    {"QTableWidget#_tableView", Theme::kText, QColor(Theme::kKeyPressed)},
    // The time column's secondary text (CallLogViewController), selected or not.
    {"QTableWidget#_tableView", Theme::kSecondary, QColor(Theme::kCard)},
    {"QTableWidget#_tableView::item:selected", Theme::kText, QColor(Theme::kKeyPressed)},
    {"QLabel#_labMonth", Theme::kSecondary, QColor(Theme::kPage)},
    {"QLabel#_labEmpty", Theme::kSecondary, QColor(Theme::kCard)},
    {"QLabel#_labUserTitle, QLabel#_labMoneyTitle, QLabel#_labVersionTitle, QLabel#_labAbout",
     Theme::kSecondary, QColor(Theme::kPage)},
    {"QPushButton[role=\"row\"]", Theme::kText, QColor(Theme::kCard)},
    {"QPushButton[role=\"row\"]", Theme::kText, QColor(Theme::kRowFocus)},
    {"QPushButton[role=\"row\"][danger=\"true\"]", Theme::kDanger, QColor(Theme::kCard)},
    {"QPushButton[role=\"row\"][danger=\"true\"]", Theme::kDanger, QColor(Theme::kRowFocus)},
    {"QPushButton[role=\"row\"] QLabel", Theme::kSecondary, QColor(Theme::kCard)},
    {"QPushButton[role=\"row\"] QLabel#_editCopyTips", Theme::kCopyTips, QColor(Theme::kCard)},
    {"QPushButton[role=\"row\"] QLabel#_editCopyTips[copied=\"true\"]", Theme::kCopied,
     QColor(Theme::kCard)},
    {"QMessageBox QPushButton", Theme::kOnFill, QColor(Theme::kPrimaryText)},
    // The contacts page, its undo notice, and the number field's suggestions.
    {"QListWidget#_listContacts::item:selected", Theme::kText, QColor(Theme::kKeyPressed)},
    {"QWidget#_viewUndo QLabel", Theme::kOnFill, QColor(Theme::kText)},
    {"QListWidget#_listCompletion::item:selected", Theme::kText, QColor(Theme::kKeyPressed)},
};

// Rules whose colour is no text: a disabled control's (which needs no contrast of its
// own), and the call button's, which shows its white handset image (a graphic: 3:1, in
// ringContrast).
const char* const kNoTextRules[] = {"QPushButton[role=\"secondary\"]:disabled",
                                    "QPushButton#_btnCall"};

// The selectors of the sheet's rules that set a text colour (comments dropped, white
// space made single).
QStringList rulesWithTextColour() {
    QString sheet = rawSheet();
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                    QRegularExpression::DotMatchesEverythingOption));
    QStringList rules;
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    static const QRegularExpression colour(QStringLiteral("(^|[;\\s])(selection-)?color\\s*:"));
    for (const QRegularExpressionMatch& m : rule.globalMatch(sheet)) {
        if (!m.captured(2).contains(colour)) continue;
        rules << m.captured(1).simplified();
    }
    return rules;
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT
  private slots:
    void sheetIsLoadedWhole();
    void everyColourComesFromThePalette();
    void screensGetTheLoadedSheet_data();
    void screensGetTheLoadedSheet();
    void textContrast_data();
    void textContrast();
    void everyTextColourIsMeasured();
    void ringContrast_data();
    void ringContrast();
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

// Every text colour of the sheet on each background it is drawn on: at least 4.5:1.
void ThemeTest::textContrast_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background");
    for (const TextPair& pair : kTextPairs)
        QTest::newRow(qPrintable(
            QStringLiteral("%1: %2 on %3")
                .arg(QLatin1String(pair.rule), QLatin1String(pair.text), pair.background.name())))
            << QString::fromLatin1(pair.text) << pair.background;
}

void ThemeTest::textContrast() {
    QFETCH(QString, text);
    QFETCH(QColor, background);
    const double ratio = contrast(QColor(text), background);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio, 'f', 2)));
}

// A rule that gives a text colour and is not in the table above would go unmeasured.
void ThemeTest::everyTextColourIsMeasured() {
    QStringList measured;
    for (const TextPair& pair : kTextPairs) measured << QString::fromLatin1(pair.rule);
    for (const char* rule : kNoTextRules) measured << QString::fromLatin1(rule);
    const QStringList rules = rulesWithTextColour();
    QVERIFY(rules.size() > 30);
    for (const QString& rule : rules) QVERIFY2(measured.contains(rule), qPrintable(rule));
}

// The focus rings against what lies on either side of them, and the call button's image
// against its fill: at least 3:1.
void ThemeTest::ringContrast_data() {
    QTest::addColumn<QColor>("ring");
    QTest::addColumn<QColor>("neighbour");
    auto row = [](const char* name, const char* ring, const QColor& neighbour) {
        QTest::newRow(name) << QColor(ring) << neighbour;
    };
    row("ring on the page", Theme::kFocus, QColor(Theme::kPage));
    row("ring on a card, key or field", Theme::kFocus, QColor(Theme::kCard));
    row("ring on a focused More row", Theme::kFocus, QColor(Theme::kRowFocus));
    row("ring on a selected call-log row", Theme::kFocus, QColor(Theme::kKeyPressed));
    // On the blue fill: the dark outline against the page, the light ring (the page) against
    // the fill, normal and pressed.
    row("outline of the blue button's ring on the page", Theme::kFocusOnPrimary,
        QColor(Theme::kPage));
    row("blue button's ring on its fill", Theme::kPage, QColor(Theme::kPrimaryText));
    row("blue button's ring on its pressed fill", Theme::kPage, QColor(Theme::kPrimaryTextPressed));
    row("call button's ring on green", Theme::kText, QColor(Theme::kCall));
    row("call button's ring on red", Theme::kText, QColor(Theme::kHangup));
    row("call button's ring on the page", Theme::kText, QColor(Theme::kPage));
    row("call button's handset on green", Theme::kOnFill, QColor(Theme::kCall));
    row("call button's handset on red", Theme::kOnFill, QColor(Theme::kHangup));
    row("mute button's ring on the header", Theme::kOnFill, QColor(Theme::kHeaderBottom));
    row("mute button's ring on its glass", Theme::kOnFill, kGlass);
}

void ThemeTest::ringContrast() {
    QFETCH(QColor, ring);
    QFETCH(QColor, neighbour);
    const double ratio = contrast(ring, neighbour);
    QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio, 'f', 2)));
}

QTEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
