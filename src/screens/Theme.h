// The look of every screen: the application font, the palette and the one style sheet
// (resources/style/netphone.qss, built in as ":/style/netphone.qss": type sizes, key and
// button images). Screens set object names and dynamic properties; the rules for them live
// in the sheet only, and every colour the sheet uses is one of the palette's below.
//
// Threads: the main thread.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QApplication;

namespace Theme {

// The palette.
inline constexpr const char* kPage = "#F7F8FA";
inline constexpr const char* kCard = "#FFFFFF";
inline constexpr const char* kBorder = "#E5E7EB";
inline constexpr const char* kFieldBorder = "#D1D5DB";
inline constexpr const char* kPrimary = "#1E88E5";
inline constexpr const char* kPrimaryPressed = "#1565C0";
inline constexpr const char* kPrimaryDisabled = "#90C2F2";
// The primary blue of text (links, the current tab's label, the copy label) and of a fill
// behind white text (the login button, the alerts' button): #1E88E5 is too light for
// 4.5:1. Pressed, the darker one still.
inline constexpr const char* kPrimaryText = "#1565C0";
inline constexpr const char* kPrimaryTextPressed = "#0D47A1";
// Text, rings and the checked mute button drawn on a coloured fill.
inline constexpr const char* kOnFill = "white";
// The focus ring: 2 px of the primary blue on every focusable control; on a control
// filled with the primary blue, a light ring (the page showing through) with a 1 px dark
// blue outline, so that it stands apart from both the fill and the page; on the green or
// red call button a ring of the text colour.
inline constexpr const char* kFocus = "#1E88E5";
inline constexpr const char* kFocusOnPrimary = "#0D47A1";
inline constexpr const char* kKeyPressed = "#E8F0FE";
inline constexpr const char* kKeyPressedBorder = "#BFD4FB";
inline constexpr const char* kCall = "#22A559";
inline constexpr const char* kHangup = "#E5483B";
inline constexpr const char* kText = "#1F2937";
inline constexpr const char* kSecondary = "#6B7280";
inline constexpr const char* kPlaceholder = "#9CA3AF";
// The log-out row of the More page: the hang-up red, darkened for 4.5:1 on the card.
inline constexpr const char* kDanger = "#C62828";
// The copy label of the More page: "点击复制" and, for a while after a copy, "复制成功!".
inline constexpr const char* kCopyTips = "#1565C0";
// The design's orange, darkened for 4.5:1 on the card.
inline constexpr const char* kCopied = "#B25E00";
// The low-balance warning: an amber dark enough for 4.5:1 on the card.
inline constexpr const char* kWarning = "#B45309";
// The login screen's bulletin.
inline constexpr const char* kBulletin = "#EAF2FD";
inline constexpr const char* kBulletinText = "#3563A8";
// The dark blue header of the in-call screen and of the Dial page's last call: its
// gradient, its secondary text and the translucent white of its avatar and mute button.
inline constexpr const char* kHeaderTop = "#1E3A5F";
inline constexpr const char* kHeaderBottom = "#2B5A8C";
inline constexpr const char* kHeaderSecondary = "#C7D7F2";
inline constexpr const char* kHeaderGlass = "rgba(255, 255, 255, 40)";
// The background of the focused row of the More page.
inline constexpr const char* kRowFocus = "#F1F6FE";
// The call-quality levels on the in-call header.
inline constexpr const char* kQualityGood = "#6EE7A0";
inline constexpr const char* kQualityFair = "#FCD34D";
inline constexpr const char* kQualityPoor = "#FECACA";

// The style sheet of the whole application: ":/style/netphone.qss" with each "@name" put
// in from the palette. A name the palette lacks stays as it is written (and is logged).
QString styleSheet();

// Sets the application font (WenQuanYi Micro Hei, then Noto Sans CJK SC, then the
// system sans) and the style sheet.
void apply(QApplication& app);

// The image resource of a name the screens use ("d_num_call.png" -> ":/images/...").
QString imagePath(const QString& name);

// The image of that name scaled to fit the size (kept in proportion); a null pixmap when
// the image is missing.
QPixmap pixmap(const QString& name, const QSize& size);

}  // namespace Theme
