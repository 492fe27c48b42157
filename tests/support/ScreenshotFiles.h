#pragma once

#include <QPixmap>
#include <QString>

namespace zelvo::test {

// Where a screenshot program writes its pictures: the full-size PNG into the output folder and,
// when asked, a copy scaled to a width into a second folder (the README's small copies).
// Arguments: <output folder> [<folder for small copies> <width of small copies>].
class ScreenshotFiles {
public:
    // False (with the usage on stderr) when the arguments are not one of the two forms.
    bool parse(int argc, char** argv);

    // Writes both files and prints the full one's path and size; a failed write is reported on
    // stderr and makes ok() false.
    void save(const QPixmap& shot, const QString& name);
    bool ok() const { return m_ok; }

private:
    QString m_output;
    QString m_small;
    int m_smallWidth = 640;
    bool m_ok = true;
};

} // namespace zelvo::test
