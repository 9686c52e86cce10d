#include "app/controltext.h"

#include <QList>

#include <algorithm>
#include <cctype>

namespace ControlText
{

QString escape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            // Every other control character too (C0, DEL, C1): a terminal would act on it (a screen
            // clear, a title change, a line drawn over another).
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
            else if (c.unicode() >= 0x80 && c.unicode() <= 0x9f)
                out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString unescape(QStringView text)
{
    // Exactly `digits` hex digits at `from` (toUInt alone would take signs and blanks too).
    const auto hexAt = [&text](qsizetype from, int digits, uint *value) {
        const QStringView hex = text.mid(from, digits);
        const auto isHex = [](QChar h) { return h.unicode() < 0x80 && std::isxdigit(h.unicode()); };
        if (hex.size() != digits || !std::all_of(hex.begin(), hex.end(), isHex))
            return false;
        *value = hex.toUInt(nullptr, 16);
        return true;
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char16_t kind = text[i + 1].unicode();
        // The one-letter escapes, \\ \t \r \n, and what each stands for.
        const qsizetype simple = QStringView(u"\\trn").indexOf(QChar(kind));
        if (simple >= 0) {
            out += QStringView(u"\\\t\r\n")[simple];
            ++i;
            continue;
        }
        const int digits = kind == u'x' ? 2 : kind == u'u' ? 4 : 0;
        uint code = 0;
        if (digits > 0 && hexAt(i + 2, digits, &code)) {
            out += QChar(char16_t(code));
            i += 1 + digits;
            continue;
        }
        out += c;
    }
    return out;
}

QString escapeLines(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool first = true;
    for (const QStringView line : text.split(u'\n')) {
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        out += escape(line);
    }
    return out;
}

} // namespace ControlText
