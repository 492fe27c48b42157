/*
 * Loads the shellreveal plug-in into a host on its own window and sends it method calls, with a
 * temporary shell script as the program it starts. Environment variables select the script, its
 * exit code and the file where it writes its arguments; tests read that file back to see what was
 * started. Choosing an opener deletes the earlier recording, so do it before the call whose
 * arguments are to be checked.
 */
#pragma once

// Shared by the shellreveal tests: the real plug-in library loaded by a real host, and an opener
// script that records the arguments it was started with.
#include "embedding/PluginHost.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace shellreveal::test {

using namespace zelvo::embedding;

class ShellRevealChannel {
public:
    ShellRevealChannel() : m_host(&m_window) {
        // The plug-in must be the last bundled one. With another name there, loadPlugin is
        // skipped, so loaded() is false and loadError() stays empty.
        const PluginHost::PluginLibrary& library = PluginHost::bundledPlugins().back();
        QString error;
        m_loaded = library.name == "shellreveal" &&
                   m_host.loadPlugin(library, QCoreApplication::applicationDirPath(), &error);
        m_error = error;

        // Records its arguments, NUL-separated, so that a space inside one argument stays visible.
        m_script = m_dir.filePath("opener.sh");
        QFile script(m_script);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\n"
                     "printf '%s\\0' \"$@\" > \"$ZELVO_TEST_ARGV_FILE\"\n"
                     "[ -n \"$ZELVO_TEST_OPENER_SLEEP\" ] && exec sleep \"$ZELVO_TEST_OPENER_SLEEP\"\n"
                     "exit \"${ZELVO_TEST_OPENER_EXIT:-0}\"\n");
        // Closing writes out the buffered text and ends the write access; Linux refuses to execute
        // a script that is still open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_argvFile = m_dir.filePath("argv");
        qputenv("ZELVO_TEST_ARGV_FILE", m_argvFile.toLocal8Bit());
        useOpener(m_script, 0);
    }

    bool loaded() const { return m_loaded; }
    QString loadError() const { return m_error; }
    QString tempPath(const QString& name) const { return m_dir.filePath(name); }

    void useOpener(const QString& program, int exitCode) {
        qputenv("ZELVO_SHELLREVEAL_OPENER", program.toLocal8Bit());
        qputenv("ZELVO_TEST_OPENER_EXIT", QByteArray::number(exitCode));
        QFile::remove(m_argvFile);
    }

    // The opener's arguments, or nullopt when it did not run.
    std::optional<QStringList> openerArguments() const {
        QFile file(m_argvFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList args;
        for (const QByteArray& arg : file.readAll().split('\0'))
            args << QString::fromUtf8(arg);
        // The arguments "a" and "b c" are stored with a NUL after each and split into three
        // pieces, the last one empty.
        args.removeLast(); // after the final NUL
        return args;
    }

    MethodReply call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
        return zelvo::test::await(m_host.channel("shellreveal").call(method, arguments));
    }

    MethodReply openFolder(const EncodableValue& arguments) { return call("openFolder", arguments); }

private:
    // Declared before m_host, which takes its address: members are destroyed in reverse order, so
    // the window outlives the host.
    QWidget m_window;
    PluginHost m_host;
    bool m_loaded = false;
    QString m_error;
    QTemporaryDir m_dir;
    QString m_script;
    QString m_argvFile;
};

inline EncodableValue pathArgument(const std::string& path) {
    return EncodableMap{{"folder_path", EncodableValue(path)}};
}

inline EncodableValue outcome(const std::string& type, const std::string& message) {
    return EncodableMap{{"type", EncodableValue(type)}, {"message", EncodableValue(message)}};
}

} // namespace shellreveal::test
