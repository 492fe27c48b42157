/*
 * Takes the output folders from the command line, then writes each picture as a PNG, with a
 * smaller copy if a second folder was given. parse() has to succeed before save(), which uses the
 * folders and width it stored. One failed write marks the whole run, as nothing here sets the flag
 * back.
 */
#include "ScreenshotFiles.h"

#include <QDir>
#include <QImage>

#include <cstdio>

namespace zelvo::test {

bool ScreenshotFiles::parse(int argc, char** argv)
{
    // argc includes the program name, so these are one or three arguments.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <output folder> [<small copies folder> <width>]\n", argv[0]);
        return false;
    }
    m_output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(m_output);
    if (argc == 4) {
        m_small = QString::fromLocal8Bit(argv[2]);
        m_smallWidth = QString::fromLocal8Bit(argv[3]).toInt();
        QDir().mkpath(m_small);
    }
    return true;
}

void ScreenshotFiles::save(const QPixmap& shot, const QString& name)
{
    const QString full = QDir(m_output).filePath(name + QStringLiteral(".png"));
    if (!shot.save(full)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(full));
        m_ok = false;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(full), shot.width(), shot.height());
    if (m_small.isEmpty())
        return;
    // Never enlarges: a 500-pixel shot with a width of 640 stays at 500.
    const QImage small = shot.toImage().scaledToWidth(qMin(m_smallWidth, shot.width()), Qt::SmoothTransformation);
    const QString path = QDir(m_small).filePath(name + QStringLiteral(".png"));
    if (!small.convertToFormat(QImage::Format_RGB32).save(path, "png", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        m_ok = false;
    }
}

} // namespace zelvo::test
