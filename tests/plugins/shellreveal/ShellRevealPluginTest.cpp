// "shellreveal" through its channel, the way the application calls it, with the real plug-in
// library. The desktop services are unreachable here (no session bus, see CMakeLists), so a folder
// that exists is handed to the opener program, which a test script stands in for.
#include "ShellRevealTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QFileInfo>
#include <QSysInfo>

#include <filesystem>
#include <fstream>

using namespace zelvo::embedding;
using namespace shellreveal::test;

namespace {

// The channel is shared by a whole suite, so an opener chosen in one test stays chosen for the
// next. The parameterised suite derives from this class and runs the same suite setup again, so it
// gets a channel of its own.
class ShellRevealPluginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(channel.loaded()) << channel.loadError().toStdString(); }

    // Creates missing parents too, so a name may contain slashes, and accepts a directory that
    // already exists.
    std::string makeDir(const QString& name) {
        const std::string path = channel.tempPath(name).toStdString();
        std::filesystem::create_directories(path);
        return path;
    }
    // The temporary stream closes at the end of its statement, so the file is complete when the
    // path is returned. Parent directories are not created.
    std::string makeFile(const QString& name) {
        const std::string path = channel.tempPath(name).toStdString();
        std::ofstream(path) << "x";
        return path;
    }

    static void SetUpTestSuite() { s_channel = std::make_unique<ShellRevealChannel>(); }
    static void TearDownTestSuite() { s_channel.reset(); }

    static inline std::unique_ptr<ShellRevealChannel> s_channel;
    // Bound when each test object is constructed, which is after SetUpTestSuite has filled
    // s_channel.
    ShellRevealChannel& channel{*s_channel};
};

// The name is also used as the test name suffix, so it must be unique in the table and hold only
// characters GoogleTest accepts there.
struct RefusedCase {
    const char* name;
    EncodableValue arguments;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RefusedCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellRevealPathRequired : public ShellRevealPluginTest,
                                public ::testing::WithParamInterface<RefusedCase> {};

// A refusal travels inside a successful channel reply with the status "error", not as a channel
// error. The missing opener arguments show that nothing was launched.
TEST_P(ShellRevealPathRequired, AnswersFolderPathIsRequired) {
    const MethodReply reply = channel.openFolder(GetParam().arguments);
    EXPECT_EQ(reply, MethodReply::success(outcome("error", "Folder path is required")));
    EXPECT_FALSE(channel.openerArguments().has_value());
}

// Where a path appears it is "/tmp", a directory that normally exists, so the refusal comes from
// the shape of the argument and not from a failed lookup. An empty string is not listed, because
// it counts as a path and is answered with fileNotFound.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellRevealPathRequired,
    ::testing::Values(
        RefusedCase{"noArgument", EncodableValue()}, RefusedCase{"emptyMap", EncodableValue(EncodableMap{})},
        RefusedCase{"pathIsANumber",
                    EncodableValue(EncodableMap{{"folder_path", EncodableValue(std::int32_t(5))}})},
        RefusedCase{"pathIsNull", EncodableValue(EncodableMap{{"folder_path", EncodableValue()}})},
        RefusedCase{"pathIsAList",
                    EncodableValue(EncodableMap{
                        {"folder_path", EncodableValue(EncodableList{EncodableValue("/tmp")})}})},
        RefusedCase{"otherKey", EncodableValue(EncodableMap{{"folderPath", EncodableValue("/tmp")}})},
        RefusedCase{"argumentIsAString", EncodableValue("/tmp")}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The second path goes through a regular file, which the system reports as "not a directory"
// rather than "no such file", yet the answer must be the same. The empty path leaves nothing after
// the colon in the message.
TEST_F(ShellRevealPluginTest, MissingPathIsFileNotFoundWithThePathAsSent) {
    const std::string missing = channel.tempPath("不存在 的目录").toStdString();
    const std::string throughAFile = makeFile("plain.txt") + "/sub";
    for (const std::string& path : {missing, throughAFile, std::string()}) {
        EXPECT_EQ(channel.openFolder(pathArgument(path)),
                  MethodReply::success(outcome("fileNotFound", "Folder does not exist: " + path)));
    }
    // A NUL inside the text would otherwise test (and open) a shorter, existing path.
    const std::string withNul = makeDir("real") + std::string("\0/x", 3);
    // The explicit length 3 in withNul keeps the NUL, the slash and the x; without it the literal
    // would end at the NUL and add nothing. The reply must repeat the whole text, NUL included.
    EXPECT_EQ(channel.openFolder(pathArgument(withNul)),
              MethodReply::success(outcome("fileNotFound", "Folder does not exist: " + withNul)));
    EXPECT_FALSE(channel.openerArguments().has_value());
}

// Something that exists but is no directory gets the status "error", which keeps it apart from the
// fileNotFound of a missing path.
TEST_F(ShellRevealPluginTest, FileIsNotADirectory) {
    const std::string file = makeFile("报告 final.pdf");
    EXPECT_EQ(channel.openFolder(pathArgument(file)),
              MethodReply::success(outcome("error", "Path is not a directory: " + file)));
    EXPECT_FALSE(channel.openerArguments().has_value());
}

// If the path went through a shell unquoted, the two spaces in the name would split it and the
// parentheses would be read as syntax. The one-element list rules that out.
TEST_F(ShellRevealPluginTest, FolderWithSpacesAndChineseReachesTheOpenerAsOneArgument) {
    const std::string folder = makeDir("Zelvo云盘下载/新建 文件夹 (2)");
    channel.useOpener(channel.tempPath("opener.sh"), 0);
    EXPECT_EQ(channel.openFolder(pathArgument(folder)),
              MethodReply::success(outcome("done", "Folder opened using system command")));
    const auto args = channel.openerArguments();
    ASSERT_TRUE(args.has_value()) << "the opener did not run";
    EXPECT_EQ(*args, QStringList{QString::fromStdString(folder)});
}

// A relative path is handed over in absolute form, so a folder named like an option stays a path.
TEST_F(ShellRevealPluginTest, RelativeFolderIsPassedAbsolute) {
    makeDir("-h --version");
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process. The file "x" need not exist, as only its
    // parent, the temporary directory, is used.
    QDir::setCurrent(QFileInfo(channel.tempPath("x")).absolutePath());
    const MethodReply reply = channel.openFolder(pathArgument("-h --version"));
    // Restored before the checks, because a failing ASSERT returns from the test and would leave
    // later tests in the temporary directory.
    QDir::setCurrent(previous);
    EXPECT_EQ(reply, MethodReply::success(outcome("done", "Folder opened using system command")));
    const auto args = channel.openerArguments();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, QStringList{channel.tempPath("-h --version")});
}

// Covers two failures with one answer: an opener that runs and ends with status 4, and a program
// that cannot be started. The recorded arguments prove that the first one ran.
TEST_F(ShellRevealPluginTest, OpenerFailureIsReportedAsFailure) {
    const std::string folder = makeDir("folder");
    channel.useOpener(channel.tempPath("opener.sh"), 4);
    EXPECT_EQ(channel.openFolder(pathArgument(folder)),
              MethodReply::success(outcome("error", "Failed to open folder")));
    EXPECT_TRUE(channel.openerArguments().has_value()) << "it did run";

    channel.useOpener(channel.tempPath("no-such-opener"), 0);
    EXPECT_EQ(channel.openFolder(pathArgument(folder)),
              MethodReply::success(outcome("error", "Failed to open folder")));
    // Puts a working opener back, since the channel outlives this test.
    channel.useOpener(channel.tempPath("opener.sh"), 0);
}

// An opener that keeps running (a file manager started in the foreground) did not fail: the call
// is answered after the wait instead of hanging until the user closes the window.
TEST_F(ShellRevealPluginTest, OpenerStillRunningAfterTheWaitCountsAsOpened) {
    const std::string folder = makeDir("slow");
    channel.useOpener(channel.tempPath("opener.sh"), 0);
    // Both settings go through the process environment, so they are removed right after the call,
    // before any check, and cannot slow or shorten later tests.
    qputenv("ZELVO_TEST_OPENER_SLEEP", "5");
    qputenv("ZELVO_SHELLREVEAL_OPENER_WAIT_MS", "200");
    QElapsedTimer clock;
    clock.start();
    const MethodReply reply = channel.openFolder(pathArgument(folder));
    const qint64 elapsed = clock.elapsed();
    qunsetenv("ZELVO_TEST_OPENER_SLEEP");
    qunsetenv("ZELVO_SHELLREVEAL_OPENER_WAIT_MS");
    EXPECT_EQ(reply, MethodReply::success(outcome("done", "Folder opened using system command")));
    // The two bounds tell the outcomes apart: an answer after the wait comes soon after 200 ms,
    // while one that waited for the opener would need about 5000 ms.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 4000) << "answered after the wait, not when the opener ended";
    EXPECT_TRUE(channel.openerArguments().has_value());
    // The job lets go of the opener when it ends; an opener still running when the test
    // process exits would be killed and its process object reported as a leak.
    EXPECT_TRUE(zelvo::test::waitUntil([] { return qApp->findChildren<QProcess*>().isEmpty(); }, 15000));
}

TEST_F(ShellRevealPluginTest, PlatformVersionNamesTheRunningKernelGeneration) {
    const MethodReply reply = channel.call("getPlatformVersion");
    ASSERT_TRUE(reply.isSuccess());
    const std::string* text = reply.value().getIf<std::string>();
    ASSERT_NE(text, nullptr);
    // Takes the text before the first dot, so "6.8.0" gives 6, and 7 would also expect "Linux 6+".
    // A major version below 4, or text that is no number and converts to 0, expects "Linux " with
    // its trailing space.
    const int major = QSysInfo::kernelVersion().section('.', 0, 0).toInt();
    const std::string expected = major >= 6   ? "Linux 6+"
                                 : major == 5 ? "Linux 5"
                                 : major == 4 ? "Linux 4"
                                              : "Linux ";
    EXPECT_EQ(*text, expected);
}

// Names are matched by exact case, and the empty name is unknown too. The argument is well formed,
// so only the method name can cause the answer.
TEST_F(ShellRevealPluginTest, UnknownMethodsAreNotImplemented) {
    for (const char* method : {"OpenFolder", "openfolder", "getplatformversion", "reveal", ""})
        EXPECT_TRUE(channel.call(method, pathArgument("/tmp")).isNotImplemented()) << method;
}

} // namespace
