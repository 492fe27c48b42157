// The dev server's crypto helpers where a fault would let a wrong sign-in through or refuse a
// right one; and the zelvo-devserver program itself.
#include "Crypto.h"
#include "TestClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace zelvo::dev::test {
namespace {

// Accepts just complete groups of four from the standard alphabet, with padding at the end.
// Blanks, line breaks and the URL variant with - and _ are refused, and so is empty text.
TEST(DevServerCrypto, Base64DecodeIsStrict) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // "Q===" is refused because one character holds 6 bits, less than a byte. "AAAA" stands for
    // three zero bytes, so the expected string is built with a length; a plain literal would end
    // at the first zero.
    const Case cases[] = {
        {"", std::nullopt},           {"QQ==", std::string("A")},     {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")}, {"QQ=", std::nullopt},          {"Q===", std::nullopt},
        {"QQ=A", std::nullopt},       {"QU JD", std::nullopt},        {"QUJD\n", std::nullopt},
        {"QU-_", std::nullopt},       {"AAAA", std::string(3, '\0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crypto::base64Decode(c.text), c.expected) << c.text;
}

TEST(DevServerCrypto, LoginPasswordOpensWhatTheClientSeals) {
    // The lengths surround the block size of 16: 6, 15, 18 (six characters of three bytes) and
    // exactly 16 bytes.
    for (const std::string password : {"123456", "fifteen-chars!!", "密码密码密码", "exactly16bytes!!"}) {
        const std::string sealed = sealPassword(password);
        EXPECT_EQ(crypto::decryptLoginPassword(sealed), password);
        // IV | R | K precede the cipher text, which is padded to whole blocks.
        const auto raw = crypto::base64Decode(sealed);
        ASSERT_TRUE(raw);
        // Padding is added even to a full block: 15 bytes give 48 + 16 = 64, while 16 bytes give
        // 48 + 32 = 80.
        EXPECT_EQ(raw->size(), 48 + (password.size() / 16 + 1) * 16);
        EXPECT_EQ(raw->substr(32, 16), "0123456789abcdef");
    }
    // The server's own helper with another key: decryptLoginPassword is given no key and takes it
    // from the sealed text.
    EXPECT_EQ(crypto::decryptLoginPassword(crypto::encryptLoginPassword("abcdef", std::string(16, 'k'))),
              "abcdef");
    EXPECT_FALSE(crypto::decryptLoginPassword("not base64!"));
    // 48 bytes leave no cipher text, and the 15 further bytes in the next line are not a whole
    // block.
    EXPECT_FALSE(crypto::decryptLoginPassword(crypto::base64Encode(std::string(48, 'x'))));
    EXPECT_FALSE(crypto::decryptLoginPassword(crypto::base64Encode(std::string(48 + 15, 'x'))));
}

TEST(DevServerCrypto, Pbkdf2MatchesTheStandardVector) {
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
    EXPECT_EQ(crypto::toHex(crypto::pbkdf2Sha256("passwd", "salt", 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    // The length 3 is needed because the first byte is zero.
    EXPECT_EQ(crypto::fromHex("00ff7f"), std::string("\x00\xff\x7f", 3));
    EXPECT_FALSE(crypto::fromHex("0g"));
    EXPECT_EQ(crypto::utf8Length("密码ab"), 4u);
}

// The program: starts on a free port, prints where it serves and each SMS code as one line,
// and ends cleanly on SIGTERM.
TEST(DevServerProgram, ServesPrintsSmsCodesAndStopsOnSigterm) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/zelvo-devserver-program-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Port 0 lets the system choose a free port, which the test then reads from the output.
        execl(ZELVO_DEVSERVER_EXE, ZELVO_DEVSERVER_EXE, "--port", "0", "--data", dir, "--demo", nullptr);
        // Reached only if execl fails. _exit ends the child without running the exit handlers
        // copied from the test process.
        _exit(127);
    }
    // While the parent held this end open, read would not report the end of output when the child
    // dies.
    close(out[1]);
    std::string output;
    // Collects output until the pattern appears, and gives up after 20 seconds, on an error or at
    // the end of the output. Earlier text is kept, so a line that arrived together with another is
    // still found. The match points into output, so its groups must be read before the next call
    // appends to it.
    auto readUntil = [&](const std::regex& pattern, std::smatch& match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::regex_search(output, match, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                return false;
            output.append(buf, std::size_t(n));
        }
        return true;
    };
    std::smatch match;
    ASSERT_TRUE(readUntil(std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/api"), match)) << output;
    const int port = std::stoi(match[1]);

    httplib::Client client("127.0.0.1", port);
    const auto answer =
        client.Post("/api/base/sendSms", R"({"action":2,"phone":"13912345678"})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    ASSERT_TRUE(readUntil(std::regex("SMS code for 13912345678 \\(action 2\\): (\\d{6})\n"), match))
        << output;

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED is false for a process killed by the signal itself, so the program has to catch
    // SIGTERM and return 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(out[0]);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zelvo::dev::test
