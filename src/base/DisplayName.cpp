#include "base/DisplayName.h"

#include <QList>

namespace zelvo {

namespace {

QString codeOf(char32_t ch) {
    return QStringLiteral("[U+%1]").arg(QString::number(uint(ch), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

bool isEmojiLike(char32_t ch) {
    return ch >= 0x1F000 || (ch >= 0x2600 && ch <= 0x27BF);
}

// Characters that draw nothing (or change the direction of what follows) yet are not plain blanks.
bool isHidden(char32_t ch) {
    switch (QChar::category(ch)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidi marks and overrides, zero-width space/joiners, BOM ...
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:     // an unpaired half
        return true;
    default:
        break;
    }
    if (QChar::isSurrogate(ch))
        return true;
    switch (ch) {
    case 0x115F: case 0x1160: case 0x3164: case 0xFFA0: // Hangul fillers draw as blanks
    case 0x2800:                                        // braille blank
    case 0x180E:                                        // Mongolian vowel separator
    case 0x034F:                                        // combining grapheme joiner
        return true;
    default:
        return false;
    }
}

} // namespace

QString displayName(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("（无名称）");
    // Decoded by hand: toUcs4() turns a lone surrogate into U+FFFD, which would hide that the name
    // holds one.
    QList<char32_t> points;
    points.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(c, name.at(i + 1)));
            ++i;
        } else {
            points.append(c.unicode());
        }
    }
    bool anyVisible = false;
    bool anyHidden = false;
    for (const char32_t ch : points) {
        if (isHidden(ch))
            anyHidden = true;
        else if (!QChar::isSpace(ch))
            anyVisible = true;
    }
    if (!anyHidden && anyVisible)
        return name;

    QString shown;
    shown.reserve(name.size() + 8);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t ch = points[i];
        // A zero-width joiner inside an emoji sequence (a family, a flag) is part of the picture.
        const bool emojiJoiner = ch == 0x200D && i > 0 && i + 1 < points.size() && isEmojiLike(points[i - 1]) &&
                                 isEmojiLike(points[i + 1]);
        if ((isHidden(ch) && !emojiJoiner) || (!anyVisible && QChar::isSpace(ch)))
            shown += codeOf(ch);
        else
            shown += QString::fromUcs4(&ch, 1);
    }
    return shown;
}

} // namespace zelvo
