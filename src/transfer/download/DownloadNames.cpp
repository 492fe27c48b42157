/*
 * Turns outside names into names the disk accepts, working on whole code points so that no
 * character is split. In safeComponent the order of steps matters: stripping and trimming can
 * leave only dots or nothing, so those cases are tested afterwards, and the length is cut last.
 * outputFileName cleans for itself, while numberedName takes its input as it is and expects a
 * clean name.
 */
#include "transfer/download/DownloadNames.h"

#include <QList>

namespace zelvo::download_names {

namespace {

bool isInvisible(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// The longest prefix of text (whole code points) within maxBytes of UTF-8.
QString cutToBytes(const QString& text, int maxBytes) {
    QString out;
    int bytes = 0;
    for (char32_t c : text.toUcs4()) {
        const QString piece = QString::fromUcs4(&c, 1);
        const int size = int(piece.toUtf8().size());
        // A character that does not fit is left out whole: at 199 of 200 bytes, a three-byte one
        // ends the cut at 199.
        if (bytes + size > maxBytes)
            break;
        out += piece;
        bytes += size;
    }
    return out;
}

} // namespace

QString safeComponent(const QString& name) {
    QString cleaned;
    for (char32_t c : name.toUcs4()) {
        if (c == U'/' || c == U'\\')
            cleaned += QLatin1Char('_');
        else if (!isInvisible(c))
            cleaned += QString::fromUcs4(&c, 1);
    }
    cleaned = cleaned.trimmed();
    if (!cleaned.isEmpty() && cleaned.count(QLatin1Char('.')) == cleaned.size())
        cleaned.prepend(QLatin1Char('_'));
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("未命名");
    if (cleaned.toUtf8().size() > kMaxNameBytes) {
        const int dot = cleaned.lastIndexOf(QLatin1Char('.'));
        // A dot in first place starts no extension, so a long ".name" is cut as a whole.
        const QString extension = dot > 0 ? cleaned.mid(dot) : QString();
        // The 16 bytes include the dot; ".txt" leaves 196 bytes for the base.
        if (!extension.isEmpty() && extension.toUtf8().size() <= 16)
            cleaned = cutToBytes(cleaned.left(dot), kMaxNameBytes - int(extension.toUtf8().size())) + extension;
        else
            cleaned = cutToBytes(cleaned, kMaxNameBytes);
    }
    return cleaned;
}

QString outputFileName(const QString& name) {
    const QString cleaned = safeComponent(name);
    const int dot = cleaned.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? cleaned.left(dot) : cleaned;
    const QString extension = dot >= 0 ? cleaned.mid(dot + 1) : QString();
    // The added ending comes after the cut, so a 200-byte name without a dot grows to 204 bytes.
    return base + QLatin1Char('.') + (extension.isEmpty() ? QStringLiteral("bin") : extension);
}

QString numberedName(const QString& name, int n) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

} // namespace zelvo::download_names
