/*
 * Turns vCard bytes into Card values and address book contacts back into vCard bytes. On the way
 * in, parse caps the input, makes it UTF-8 if it was UTF-16, lets TextDecoder choose a default
 * charset from the whole input, has unfold join physical lines into logical ones, and passes the
 * lines of an outermost card through splitLine to addProperty. Splitting works on raw bytes;
 * transfer encoding, charset and escapes are undone later, in that order, for one value at a time.
 * Properties without a field of their own travel as raw lines in Card::extra, the form in which
 * write puts a contact's extra lines back out.
 */
#include "VCard.h"

#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <vector>

#include "ContactsStore.h"

namespace VCard {

namespace {

struct Param {
    QByteArray name;  // upper case
    QByteArray value;
};

// One logical line cut into its parts. The value is still the raw bytes: TextDecoder::text undoes
// ENCODING and CHARSET, and unescapeText the backslashes.
struct ContentLine {
    QByteArray name;  // upper case, group removed
    std::vector<Param> params;
    QByteArray value;
};

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The index of the first ':' outside double quotes, or -1.
qsizetype valueColon(QByteArrayView line) {
    // Quotes matter because a parameter value may hold a colon: in TEL;TYPE="a:b":123 the colon
    // that counts is the one before 123.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// A line after joining. Once tooLong is set the text stays empty and further pieces are swallowed,
// so the folded rest of a huge photo does not turn up as lines of its own.
struct Logical {
    QByteArray text;
    bool tooLong = false;
};

// Declared ahead because softBreakPending must read a line's parameters while unfold is still
// joining lines.
std::optional<ContentLine> splitLine(const QByteArray& line);
QByteArray paramValue(const ContentLine& line, const char* name);

// Whether an unfinished logical line ends in a quoted-printable soft break: its value ends
// in "=" and its encoding is quoted-printable.
bool softBreakPending(const QByteArray& line) {
    if (!line.endsWith('=')) return false;
    // A trailing "=" alone proves nothing, since base64 padding ends the same way; joining there
    // would glue the next property onto the value.
    const std::optional<ContentLine> content = splitLine(line);
    return content && paramValue(*content, "ENCODING").toUpper() == "QUOTED-PRINTABLE";
}

// The file's lines with folding and soft breaks undone.
std::vector<Logical> unfold(QByteArrayView bytes) {
    std::vector<Logical> lines;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype end = pos;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        const QByteArrayView physical = bytes.sliced(pos, end - pos);
        // CRLF counts as one break, a lone CR or LF as one too. At the end of the input pos moves
        // past the size, which ends the loop.
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;

        auto appendTo = [](Logical& l, QByteArrayView piece) {
            if (l.tooLong) return;
            // Tested before appending, so a logical line never grows beyond kMaxLineBytes in
            // memory.
            if (l.text.size() + piece.size() > kMaxLineBytes) {
                l.tooLong = true;
                l.text.clear();
                return;
            }
            l.text.append(piece);
        };
        // Must come before the folding test: after a soft break the next line belongs to the value
        // whole, so a leading space is data and stays. "ab=" followed by " cd" gives "ab cd".
        if (!lines.empty() && !lines.back().tooLong && softBreakPending(lines.back().text)) {
            lines.back().text.chop(1);
            appendTo(lines.back(), physical);
        } else if (!lines.empty() && !physical.isEmpty() &&
                   (physical[0] == ' ' || physical[0] == '\t')) {
            // Exactly one blank is the fold mark; further blanks belong to the text.
            appendTo(lines.back(), physical.sliced(1));
        } else if (!physical.isEmpty()) {
            lines.push_back({});
            appendTo(lines.back(), physical);
        }
    }
    return lines;
}

QByteArray unquote(QByteArray value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// Cuts a logical line into name, parameters and raw value. Gives nullopt when there is no colon
// outside quotes or no name before it. For item1.TEL;CELL;PREF=1:123 the name is TEL, the
// parameters are TYPE=CELL and PREF=1, and the value is 123.
std::optional<ContentLine> splitLine(const QByteArray& line) {
    const qsizetype colon = valueColon(line);
    if (colon <= 0) return std::nullopt;
    ContentLine out;
    out.value = line.mid(colon + 1);
    const QByteArrayView head = QByteArrayView(line).first(colon);
    // The head's parts: the name, then the parameters, split at ';' outside quotes.
    std::vector<QByteArray> parts;
    QByteArray part;
    bool quoted = false;
    for (char c : head) {
        // The quotes are kept in the part here; unquote strips them once the parameter's value has
        // been cut out.
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.push_back(part);
            part.clear();
        } else {
            part.append(c);
        }
    }
    // The last part has no ';' after it. This push also ensures that parts.front() below exists.
    parts.push_back(part);
    QByteArray name = parts.front().trimmed().toUpper();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) name = name.mid(dot + 1);
    if (name.isEmpty()) return std::nullopt;
    out.name = name;
    for (size_t i = 1; i < parts.size(); ++i) {
        const QByteArray& p = parts[i];
        if (p.isEmpty()) continue;
        const qsizetype eq = p.indexOf('=');
        if (eq < 0) {
            // A bare 2.1 parameter: an encoding or a type.
            const QByteArray word = p.trimmed().toUpper();
            if (word == "QUOTED-PRINTABLE" || word == "BASE64" || word == "8BIT" || word == "7BIT")
                out.params.push_back({"ENCODING", word});
            else
                out.params.push_back({"TYPE", p.trimmed()});
        } else {
            out.params.push_back(
                {p.first(eq).trimmed().toUpper(), unquote(p.mid(eq + 1).trimmed())});
        }
    }
    return out;
}

// The first parameter of that name wins. `name` must be given in upper case, as splitLine stores
// names that way; an absent parameter gives an empty array.
QByteArray paramValue(const ContentLine& line, const char* name) {
    for (const Param& p : line.params)
        if (p.name == name) return p.value;
    return {};
}

// Every TYPE value of the line, lower case, in order.
QList<QByteArray> typesOf(const ContentLine& line) {
    QList<QByteArray> types;
    for (const Param& p : line.params)
        if (p.name == "TYPE")
            for (const QByteArray& t : p.value.split(','))
                if (!t.trimmed().isEmpty()) types.append(t.trimmed().toLower());
    return types;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes =XX escapes, so "=41" becomes 4 * 16 + 1 = 65, the letter A. An "=" without two hex
// digits after it is copied as it stands, so bad input loses nothing.
QByteArray quotedPrintable(QByteArrayView in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return out;
}

// Decodes text bytes by a charset name; nullopt when the name is unknown or the bytes are
// not of it.
std::optional<QString> decodeAs(const QByteArray& bytes, const QByteArray& charset) {
    // Each value is decoded alone: a byte-order mark inside the file is a character of it.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    if (!decoder.isValid()) return std::nullopt;
    // Stateless also makes a character cut off at the end of the bytes an error, so an incomplete
    // sequence counts as "not of this charset".
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Chooses one default charset for the whole input, then decodes single values. The order of the
// trials matters: UTF-8 is strict and rarely fits other text by chance, while ISO-8859-1 accepts
// every byte and so has to come last.
class TextDecoder {
  public:
    explicit TextDecoder(QByteArrayView file) {
        if (decodeAs(file.toByteArray(), "UTF-8"))
            m_default = "UTF-8";
        else if (decodeAs(file.toByteArray(), "GB18030"))
            m_default = "GB18030";
        else
            m_default = "ISO-8859-1";
    }
    QString text(const ContentLine& line) const {
        // The transfer encoding comes off first, because CHARSET describes the bytes beneath it.
        QByteArray bytes = line.value;
        const QByteArray encoding = paramValue(line, "ENCODING").toUpper();
        if (encoding == "QUOTED-PRINTABLE")
            bytes = quotedPrintable(bytes);
        else if (encoding == "B" || encoding == "BASE64")
            bytes = QByteArray::fromBase64(bytes);
        const QByteArray charset = paramValue(line, "CHARSET");
        if (!charset.isEmpty())
            if (std::optional<QString> t = decodeAs(bytes, charset)) return *t;
        // Reached when no CHARSET is given or the bytes do not fit it. The default can fail as
        // well, since escaped bytes were plain ASCII when the constructor tested the input;
        // Latin-1 then always gives some text.
        if (std::optional<QString> t = decodeAs(bytes, m_default)) return *t;
        return QString::fromLatin1(bytes);
    }

  private:
    QByteArray m_default;
};

// Splits at ';' that is not escaped; the parts keep their escapes.
QStringList splitStructured(const QString& value) {
    QStringList parts;
    QString part;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            part += c;
            part += value[++i];
        } else if (c == u';') {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    return parts;
}

// A TYPE value fit to be a label and to be written back: letters, digits and "-".
bool isToken(const QString& text) {
    // Only ASCII passes, because write puts the label into the TYPE parameter unescaped, where a
    // ";" or ":" would break the line apart.
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-') return false;
    return true;
}

bool isCjk(const QString& text) {
    for (QChar c : text)
        if (c.script() == QChar::Script_Han || c.script() == QChar::Script_Hangul ||
            c.script() == QChar::Script_Hiragana || c.script() == QChar::Script_Katakana)
            return true;
    return false;
}

// TYPE words that make no useful label. An entry ending in "-" is a prefix: "x-" covers every type
// that begins with it.
const QList<QByteArray>& telTypesIgnored() {
    static const QList<QByteArray> words = {"voice", "pref", "text", "internet", "x-"};
    return words;
}

// Files one property of the current card. `raw` is the same logical line before splitting, kept so
// that extra can hold it unchanged. A repeated FN or N overwrites the earlier value.
void addProperty(Card& card, const ContentLine& line, const QByteArray& raw,
                 const TextDecoder& decoder) {
    if (line.name == "VERSION") {
        card.version = QString::fromLatin1(line.value.trimmed());
    } else if (line.name == "FN") {
        card.fn = unescapeText(decoder.text(line)).trimmed();
    } else if (line.name == "N" || line.name == "ORG") {
        QStringList parts = splitStructured(decoder.text(line));
        for (QString& p : parts) p = unescapeText(p).trimmed();
        if (line.name == "ORG")
            card.org = parts.value(0);
        else
            card.n = parts;
        // N goes back out as it came (ORG too) when it needs nothing this writer lacks.
        const bool plain =
            paramValue(line, "ENCODING").isEmpty() && paramValue(line, "CHARSET").isEmpty();
        const QString rawText = QString::fromUtf8(raw);
        // The raw line is stored besides the parsed parts, so that write can give back all of its
        // components and parameters. If it does not qualify, the parsed parts remain and nothing
        // is added to dropped.
        if (plain && decodeAs(raw, "UTF-8") && raw.size() <= ContactsStore::kMaxExtraLength &&
            card.extra.size() < ContactsStore::kMaxExtra)
            card.extra << rawText;
    } else if (line.name == "TEL") {
        if (card.tels.size() >= ContactsStore::kMaxNumbers) {
            ++card.dropped;
            return;
        }
        QString value = unescapeText(decoder.text(line)).trimmed();
        // A URI value is reduced to its number: "tel:+123;ext=5" becomes "+123".
        if (value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
            value = value.mid(4);
            if (const qsizetype semi = value.indexOf(u';'); semi >= 0) value.truncate(semi);
        }
        ContactNumber number{value, QString()};
        // The first usable type becomes the label: TYPE=VOICE,CELL skips "voice" and gives "cell".
        // With none usable the label stays null and the number is still kept.
        for (const QByteArray& type : typesOf(line)) {
            bool ignored = false;
            for (const QByteArray& word : telTypesIgnored())
                if (type == word || (word.endsWith('-') && type.startsWith(word))) ignored = true;
            const QString label = QString::fromUtf8(type);
            if (!ignored && isToken(label) && label.size() <= ContactsStore::kMaxLabelLength) {
                number.label = label;
                break;
            }
        }
        card.tels << number;
    } else if (line.name == "PRODID") {
        // The file's maker; the export names none.
    } else {
        // Base64 is allowed here, unlike for N and ORG, because its line is plain ASCII that can
        // be written back untouched. Quoted-printable or CHARSET lines would need converting
        // first, so they are counted as dropped.
        const bool plain = paramValue(line, "ENCODING").toUpper() != "QUOTED-PRINTABLE" &&
                           paramValue(line, "CHARSET").isEmpty();
        if (!plain || raw.size() > ContactsStore::kMaxExtraLength ||
            card.extra.size() >= ContactsStore::kMaxExtra || !decodeAs(raw, "UTF-8")) {
            ++card.dropped;
            return;
        }
        card.extra << QString::fromUtf8(raw);
    }
}

}  // namespace

QString unescapeText(const QString& text) {
    if (!text.contains(u'\\')) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end escapes nothing and is kept.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u'n' || next == u'N')
            out += u'\n';
        else if (next == u'\\' || next == u',' || next == u';' || next == u':')
            out += next;
        else
            out += u'\\', out += next;  // not an escape: kept as written
    }
    return out;
}

// A raw line break would end the content line, so LF becomes "\n" and CR vanishes; a CRLF thus
// yields a single "\n". Apart from lost CRs, unescapeText restores the original text.
QString escapeText(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == u'\\' || c == u',' || c == u';')
            out += u'\\', out += c;
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\r')
            continue;
        else
            out += c;
    }
    return out;
}

Parsed parse(const QByteArray& input) {
    Parsed parsed;
    QByteArray bytes = input;
    // The cap comes before any decoding, so the work is bounded whatever the input. A card cut in
    // two by it is still returned, counted as unterminated.
    if (bytes.size() > kMaxBytes) {
        bytes.truncate(kMaxBytes);
        parsed.truncated = true;
    }
    // Byte-order marks: UTF-8 is dropped, UTF-16 is made UTF-8 first.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The line splitter looks for single bytes such as ":" and LF, which only works once
        // UTF-16 has become UTF-8.
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                          : QStringConverter::Utf16BE);
        bytes = QString(utf16(QByteArrayView(bytes).sliced(2))).toUtf8();
    }
    const TextDecoder decoder(bytes);
    const std::vector<Logical> lines = unfold(bytes);

    // The nesting level of BEGIN:VCARD. Only the outermost BEGIN starts a new Card and only its
    // matching END stores it, so an embedded card cannot overwrite or close the one around it.
    int depth = 0;
    Card card;
    for (const Logical& logical : lines) {
        if (logical.tooLong) {
            if (depth > 0) ++card.dropped;
            continue;
        }
        const QByteArray trimmed = logical.text.trimmed();
        if (startsWithNoCase(trimmed, "BEGIN:") && trimmed.mid(6).trimmed().toUpper() == "VCARD") {
            if (depth++ == 0) card = Card();
            continue;
        }
        if (startsWithNoCase(trimmed, "END:") && trimmed.mid(4).trimmed().toUpper() == "VCARD") {
            // The test for depth > 0 ignores a stray END, which would otherwise drive the level
            // negative.
            if (depth > 0 && --depth == 0) {
                // Exactly kMaxCards cards are not a truncation; the next complete one is. The
                // level is 0 at this break, so the unterminated branch below does not run.
                if (parsed.cards.size() >= kMaxCards) {
                    parsed.truncated = true;
                    break;
                }
                parsed.droppedProperties += card.dropped;
                parsed.cards << card;
            }
            continue;
        }
        if (depth != 1) continue;  // outside a card, or inside an embedded (AGENT) one
        const std::optional<ContentLine> line = splitLine(logical.text);
        if (!line) {
            ++card.dropped;
            continue;
        }
        addProperty(card, *line, logical.text, decoder);
    }
    if (depth > 0 && parsed.cards.size() < kMaxCards) {
        ++parsed.unterminated;
        parsed.droppedProperties += card.dropped;
        parsed.cards << card;
    }
    return parsed;
}

namespace {

// A name is one line: breaks and tabs (escaped or quoted-printable) become spaces, and stray
// byte-order marks go.
QString oneLine(const QString& text) {
    return QString(text).remove(QChar(0xFEFF)).simplified();
}

}  // namespace

QString nameOf(const Card& card) {
    if (!oneLine(card.fn).isEmpty()) return oneLine(card.fn);
    // value(i) gives an empty text for components the card left out, so a short N is fine.
    const QString family = card.n.value(0), given = card.n.value(1), additional = card.n.value(2),
                  prefix = card.n.value(3), suffix = card.n.value(4);
    // One CJK character in either part is enough; additional, prefix and suffix are then left out.
    // Otherwise N:Family;Given;;Dr gives "Dr Given Family".
    if (isCjk(family + given)) return oneLine(family + given);
    QStringList words;
    for (const QString& w : {prefix, given, additional, family, suffix})
        if (!w.isEmpty()) words << w;
    if (!oneLine(words.join(u' ')).isEmpty()) return oneLine(words.join(u' '));
    return oneLine(card.org);
}

namespace {

// Appends one content line folded at 75 octets, never inside a UTF-8 sequence.
void appendFolded(QByteArray& out, const QByteArray& line) {
    constexpr qsizetype kWidth = 75;
    qsizetype pos = 0;
    bool first = true;
    while (pos < line.size()) {
        // Continuation lines start with a space that counts towards the 75, leaving 74 for
        // content: a line of 200 bytes goes out as 75, 74 and 51. The CRLF is not counted.
        const qsizetype room = first ? kWidth : kWidth - 1;
        qsizetype take = std::min(room, line.size() - pos);
        // Steps back while the next line would begin with a UTF-8 continuation byte (10xxxxxx). If
        // a three-byte character starts at offset 74, take falls from 75 to 74. The bound of 1
        // keeps the loop moving on malformed bytes.
        if (pos + take < line.size())
            while (take > 1 && (uchar(line[pos + take]) & 0xC0) == 0x80) --take;
        if (!first) out.append(' ');
        out.append(line.constData() + pos, take);
        out.append("\r\n");
        pos += take;
        first = false;
    }
}

// Whether a raw content line is the property `name`, with any group ignored: "item1.N;..." matches
// N. The whole name is compared, so NOTE or NICKNAME does not.
bool isNameLine(const QString& line, const char* name) {
    qsizetype end = 0;
    while (end < line.size() && line[end] != u';' && line[end] != u':') ++end;
    if (end == 0 || end == line.size()) return false;
    QString head = line.left(end);
    if (const qsizetype dot = head.lastIndexOf(u'.'); dot >= 0) head = head.mid(dot + 1);
    return head.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

QByteArray write(const QList<Contact>& contacts, const QString& version) {
    // Any version other than "4.0" is written as 3.0.
    const bool four = version == QLatin1String("4.0");
    QByteArray out;
    for (const Contact& c : contacts) {
        appendFolded(out, "BEGIN:VCARD");
        appendFolded(out, four ? "VERSION:4.0" : "VERSION:3.0");
        appendFolded(out, "FN:" + escapeText(c.name).toUtf8());
        bool hasN = false;
        // An N kept in extra goes out with the extra lines, so a made-up one must not be added
        // next to it.
        for (const QString& line : c.extra) hasN = hasN || isNameLine(line, "N");
        // 3.0 needs an N: the whole name as the family name.
        if (!hasN && !four) appendFolded(out, "N:" + escapeText(c.name).toUtf8() + ";;;;");
        for (const ContactNumber& n : c.numbers) {
            QByteArray line = "TEL";
            // An unfit label is left out and the number goes out without a TYPE.
            if (isToken(n.label))
                line += ";TYPE=" + (four ? n.label.toLower() : n.label.toUpper()).toUtf8();
            line += ":" + escapeText(n.number).toUtf8();
            appendFolded(out, line);
        }
        // These lines are only folded, not escaped, so they must already be valid content lines
        // without raw breaks, as addProperty stores them.
        for (const QString& line : c.extra) appendFolded(out, line.toUtf8());
        appendFolded(out, "END:VCARD");
    }
    return out;
}

}  // namespace VCard
