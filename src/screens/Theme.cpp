#include "Theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>

namespace Theme {

namespace {

// The name each palette colour goes by in the style sheet ("@page" ...).
struct NamedColour {
    const char* name;
    const char* value;
};
constexpr NamedColour kSheetColours[] = {
    {"page", kPage},
    {"card", kCard},
    {"border", kBorder},
    {"fieldBorder", kFieldBorder},
    {"primary", kPrimary},
    {"primaryPressed", kPrimaryPressed},
    {"primaryDisabled", kPrimaryDisabled},
    {"primaryText", kPrimaryText},
    {"primaryTextPressed", kPrimaryTextPressed},
    {"onFill", kOnFill},
    {"focus", kFocus},
    {"focusOnPrimary", kFocusOnPrimary},
    {"keyPressed", kKeyPressed},
    {"keyPressedBorder", kKeyPressedBorder},
    {"call", kCall},
    {"hangup", kHangup},
    {"text", kText},
    {"secondary", kSecondary},
    {"placeholder", kPlaceholder},
    {"danger", kDanger},
    {"copyTips", kCopyTips},
    {"copied", kCopied},
    {"warning", kWarning},
    {"bulletin", kBulletin},
    {"bulletinText", kBulletinText},
    {"headerTop", kHeaderTop},
    {"headerBottom", kHeaderBottom},
    {"headerSecondary", kHeaderSecondary},
    {"headerGlass", kHeaderGlass},
    {"rowFocus", kRowFocus},
    {"qualityGood", kQualityGood},
    {"qualityFair", kQualityFair},
    {"qualityPoor", kQualityPoor},
};

const char* sheetColour(QStringView name) {
    for (const auto& colour : kSheetColours) {
        if (name == QLatin1String(colour.name)) return colour.value;
    }
    return nullptr;
}

}  // namespace

QString imagePath(const QString& name) {
    return QStringLiteral(":/images/") + name;
}

QPixmap pixmap(const QString& name, const QSize& size) {
    const QPixmap image(imagePath(name));
    if (image.isNull() || image.size() == size) return image;
    // The result can be smaller than the size asked for on one side: a 100x50 image fitted into
    // 40x40 becomes 40x20.
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString styleSheet() {
    QFile file(QStringLiteral(":/style/netphone.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("Theme: the style sheet is missing");
        return {};
    }
    const QString raw = QString::fromUtf8(file.readAll());
    // The match takes as many letters as it can, so "@primaryPressed" is looked up whole and not
    // as "@primary" with a tail. A digit, hyphen or other sign ends the name.
    static const QRegularExpression placeholder(QStringLiteral("@([A-Za-z]+)"));
    QString sheet;
    sheet.reserve(raw.size());
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(raw)) {
        // Copies the text between the last placeholder and this one. In "color: @text;" the match
        // spans 7 to 12, so "color: " is copied, then "#1F2937", and from becomes 12.
        sheet += QStringView(raw).mid(from, match.capturedStart() - from);
        if (const char* value = sheetColour(match.capturedView(1))) {
            sheet += QLatin1String(value);
        } else {
            qWarning("Theme: no colour named %s", qPrintable(match.captured()));
            sheet += match.capturedView();
        }
        from = match.capturedEnd();
    }
    // The rest after the last placeholder, here ";"; with no placeholder at all from is still 0
    // and the whole sheet is copied.
    sheet += QStringView(raw).mid(from);
    return sheet;
}

void apply(QApplication& app) {
    // Font and palette start as copies of the application's own, so whatever is not set here keeps
    // its value.
    QFont font = app.font();
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(13);
    app.setFont(font);
    QPalette palette = app.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(kPlaceholder));
    palette.setColor(QPalette::WindowText, QColor(kText));
    palette.setColor(QPalette::Window, QColor(kPage));
    app.setPalette(palette);
    app.setStyleSheet(styleSheet());
}

}  // namespace Theme
