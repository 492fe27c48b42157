#pragma once

// Media files made for the run by Debian's ffmpeg from its test sources (nothing is taken from
// elsewhere), once per test process, in the run's temporary folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace zelvo::test {

class TestMedia {
public:
    // 120 s of a 64 x 36 test picture at 2 frames a second with a tone: long enough to position
    // at 95 s, small enough to make in a moment. A key frame every frame, so seeks land exactly.
    static QByteArray longClip() {
        return make("long.mp4", {"-f",       "lavfi",     "-i",       "testsrc=size=64x36:rate=2",
                                 "-f",       "lavfi",     "-i",       "sine=frequency=440:sample_rate=8000",
                                 "-t",       "120",       "-c:v",     "libx264",
                                 "-preset",  "ultrafast", "-g",       "1",
                                 "-pix_fmt", "yuv420p",   "-c:a",     "aac",
                                 "-b:a",     "16k",       "-shortest"});
    }
    // A raw H.264 stream: no container, so no duration is ever known.
    static QByteArray rawStream() {
        return make("raw.h264", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10", "-t", "20", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "h264"});
    }
    // 20 s of a tone.
    static QByteArray tone() {
        return make("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=22050", "-t", "20",
                                 "-c:a", "libmp3lame", "-b:a", "32k"});
    }
    // A 320 x 180 picture of the test source.
    static QByteArray picture() {
        return make("picture.png", {"-f", "lavfi", "-i", "testsrc=size=320x180", "-frames:v", "1"});
    }

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(); }

private:
    static QByteArray make(const QString& name, const QStringList& arguments) {
        static std::map<QString, QByteArray> made;
        if (auto it = made.find(name); it != made.end())
            return it->second;
        const QString path = QDir::temp().filePath(QStringLiteral("zelvo-media-") + name);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-nostdin", "-y"} + arguments + QStringList{path});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed for " + name.toStdString() + ": " +
                                     ffmpeg.readAllStandardError().toStdString());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("ffmpeg wrote no " + name.toStdString());
        return made[name] = file.readAll();
    }
};

} // namespace zelvo::test
