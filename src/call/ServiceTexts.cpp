/*
 * Matches a reply of the service against a fixed table and finds its rendering in the interface's
 * language. The Chinese text is itself the key: QT_TRANSLATE_NOOP only marks each literal for Qt's
 * extraction tool, and the lookup happens at run time in shown(). Both functions compare whole
 * texts exactly, so a reply that differs by one punctuation mark counts as unknown.
 */
#include "ServiceTexts.h"

#include <QCoreApplication>
#include <iterator>

namespace ServiceTexts {

namespace {

// The texts of the service's replies, as it sends them. (Its call refusals and clearing
// reasons are translated where Signalling.cpp reads them.)
constexpr const char* kTexts[] = {
    QT_TRANSLATE_NOOP("ServiceTexts", "登录成功"),
    QT_TRANSLATE_NOOP("ServiceTexts", "登录失败，请稍后重试"),
    QT_TRANSLATE_NOOP("ServiceTexts", "账号或密码错误"),
    QT_TRANSLATE_NOOP("ServiceTexts", "账号或密码格式错误"),
    QT_TRANSLATE_NOOP("ServiceTexts", "请输入账号"),
    QT_TRANSLATE_NOOP("ServiceTexts", "该账号不存在"),
    QT_TRANSLATE_NOOP("ServiceTexts", "该账号可以注册"),
    QT_TRANSLATE_NOOP("ServiceTexts", "该账号已被注册"),
    QT_TRANSLATE_NOOP("ServiceTexts", "注册成功"),
    QT_TRANSLATE_NOOP("ServiceTexts", "注册失败，请稍后重试"),
    QT_TRANSLATE_NOOP("ServiceTexts", "密码已发送到您绑定的手机，请注意查收"),
    QT_TRANSLATE_NOOP("ServiceTexts", "该账号未绑定手机，请联系客服"),
    QT_TRANSLATE_NOOP("ServiceTexts", "验证码已通过短信发送，请注意查收"),
    QT_TRANSLATE_NOOP("ServiceTexts", "验证码将通过语音电话告知，请注意接听"),
    QT_TRANSLATE_NOOP("ServiceTexts", "验证码错误"),
    QT_TRANSLATE_NOOP("ServiceTexts", "验证方式错误"),
    QT_TRANSLATE_NOOP("ServiceTexts", "请输入正确的手机号码"),
    QT_TRANSLATE_NOOP("ServiceTexts", "请先绑定手机号码"),
    QT_TRANSLATE_NOOP("ServiceTexts", "绑定成功"),
    QT_TRANSLATE_NOOP("ServiceTexts", "绑定失败，请稍后重试"),
    QT_TRANSLATE_NOOP("ServiceTexts", "来电显示已开通"),
    QT_TRANSLATE_NOOP("ServiceTexts", "开通失败，请稍后重试"),
    QT_TRANSLATE_NOOP("ServiceTexts", "查询成功"),
    QT_TRANSLATE_NOOP("ServiceTexts", "请求参数不完整"),
    QT_TRANSLATE_NOOP("ServiceTexts", "签名错误"),
    QT_TRANSLATE_NOOP("ServiceTexts", "未知操作"),
};

}  // namespace

bool known(const QString& sent) {
    for (const char* text : kTexts)
        if (sent == QString::fromUtf8(text)) return true;
    return false;
}

QString shown(const QString& sent) {
    // The context given to translate() has to equal the one in the table's marks, or no rendering
    // is found. Without a matching translation installed, translate() gives back the Chinese
    // source text, so a known text then comes out unchanged too.
    for (const char* text : kTexts)
        if (sent == QString::fromUtf8(text))
            return QCoreApplication::translate("ServiceTexts", text);
    return sent;
}

}  // namespace ServiceTexts
