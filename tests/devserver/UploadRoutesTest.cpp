// The upload endpoints of the dev server: the file check, the storage host's multipart session,
// chunk addresses, chunk PUTs and the verified commit, driven by a plain HTTP client.
#include "DevServer.h"
#include "FileStore.h"
#include "TestClient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace zelvo::dev::test {
namespace {

using nlohmann::json;

constexpr const char* kUploaderPhone = "13912345678";
constexpr const char* kUploaderPassword = "s3cret-pw";
// The part size these tests cut by: a file of 2 * kChunk + 123 bytes has parts of 10 MiB, 10 MiB
// and 123 bytes.
constexpr std::int64_t kChunk = 10LL * 1024 * 1024;

// Gives the digest in lower-case hex, high half of each byte first: 0xA5 becomes "a5".
std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Makes repeatable content in which parts put in the wrong place show up. The i / 4096 term keeps
// the pattern from lining up at part borders: byte 0 is the seed plus 0, byte 10485760 the seed
// plus 56. Two seeds give contents that differ in every byte, so the server cannot take one for
// the other.
std::string patterned(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char(seed + (i * 31 + i / 4096) % 251);
    return data;
}

// Each test gets a running server with one signed-in user. The helpers follow the order of an
// upload: findFile() gets a ticket, init() opens a session on it, urls() lists addresses for the
// missing parts, put() sends bytes, and commit() files the result. The steps after findFile()
// carry no bearer token; they rely on the sign, the ids and the addresses handed out before.
// rootFiles() and storedContent() then look into the server's store directly, past HTTP.
class UploadRoutesTest : public ::testing::Test {
protected:
    static DevServerOptions options(std::chrono::seconds urlLifetime = std::chrono::seconds(3600)) {
        DevServerOptions o;
        o.printSmsCodes = false;
        o.uploadUrlLifetime = urlLifetime;
        return o;
    }

    // Signs in after the server runs, since the login goes over HTTP. A test that wants other
    // options resets client and server first and calls this again; otherwise the old server would
    // still be alive while the new one is built.
    void startWith(DevServerOptions o) {
        server = std::make_unique<DevServer>(std::move(o));
        server->start();
        ASSERT_TRUE(server->createUser(kUploaderPhone, kUploaderPassword));
        client = std::make_unique<TestClient>(*server);
        const Answer login = client->login(kUploaderPhone, kUploaderPassword);
        ASSERT_EQ(login.body["code"], 0) << login.rawBody;
        bearer = "Bearer " + login.body["data"]["token"].get<std::string>();
        // The id as the upload forms carry it. It is obtained separately from userId(), which the
        // calls into the file store use.
        uid = *server->clientUserId(kUploaderPhone);
    }
    void SetUp() override { startWith(options()); }

    // A new client per call reads the port anew, so the helpers keep working after a test has
    // replaced the server.
    httplib::Client http() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(std::chrono::seconds(20));
        return c;
    }

    // Announces the true size and MD5 of the data; no content is sent here. The parent "-1" is the
    // root folder, where rootFiles() looks for the result.
    Answer findFile(const std::string& name, const std::string& data) const {
        return client->post("/api/files/findFile",
                            {{"name", name},
                             {"md5", md5Hex(data)},
                             {"path", name},
                             {"size", data.size()},
                             {"parentId", "-1"}},
                            {{"Authorization", bearer}});
    }

    // The storage-host path of an address handed out by the file check.
    static std::string storagePath(const Answer& found) {
        const std::string url = found.body["data"]["file"]["url"];
        return url.substr(url.find("/store"));
    }

    // Opens a session with the ticket from the file check and returns the whole envelope. The
    // tests expect code 1 with the session under "data", code 0 when the server already holds the
    // content, and code 2 when the ticket is refused. An empty announcedMd5 stands for the data's
    // own digest; another value plays a client that changed its mind after the check.
    json init(const Answer& found, const std::string& name, const std::string& data,
              const std::string& announcedMd5 = {}) const {
        const json& file = found.body["data"]["file"];
        httplib::Params form{{"name", name},
                             {"size", std::to_string(data.size())},
                             {"md5", announcedMd5.empty() ? md5Hex(data) : announcedMd5},
                             {"salt", "x"},
                             {"sign", file["sign"].get<std::string>()},
                             {"fid", file["fid"].get<std::string>()},
                             {"uid", uid}};
        auto res = http().Post(storagePath(found) + "/initMultiUpload", form);
        EXPECT_TRUE(res);
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    // Takes the session itself, the "data" of init(), not the envelope. Success is code 1 here,
    // while for a commit it is 0.
    json urls(const std::string& store, const json& session) const {
        auto res = http().Get(store + "/getMultiUploadUrls2?uploadId=" + session["uploadId"].get<std::string>() +
                              "&fileName=" + session["fileName"].get<std::string>());
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body, nullptr, false);
    }

    // The requestUrl is relative to the store path. -1 means that no HTTP answer came, which keeps
    // a dropped connection apart from any real status.
    int put(const std::string& store, const std::string& requestUrl, const std::string& bytes) const {
        auto res = http().Put(store + requestUrl, bytes, "application/octet-stream");
        return res ? res->status : -1;
    }

    // Returns the envelope. The tests expect 0 for a filed upload, 2 for a used-up ticket, 3 for a
    // session that is gone, 4 for missing parts and 5 for content that does not match the digest.
    json commit(const std::string& store, const json& session) const {
        httplib::Params form{{"fileName", session["fileName"].get<std::string>()},
                             {"uploadId", session["uploadId"].get<std::string>()}};
        auto res = http().Post(store + "/commitMultiUploadFile", form);
        EXPECT_TRUE(res);
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    // Reads only the first page of 100 entries, plenty for the few files a test makes.
    std::vector<FileNode> rootFiles() const {
        return server->files().list(*server->userId(kUploaderPhone), std::nullopt, 1, 100).items;
    }

    // The part numbers whose addresses the storage host hands out (the parts it still misses).
    std::set<int> offered(const std::string& store, const json& session) const {
        std::set<int> parts;
        // A copy, so that the loop does not walk through a temporary that is already gone.
        const json offered = urls(store, session)["data"]["uploadUrls"];
        // The number follows the underscore: "partNumber_3" gives 3. A set makes the comparison
        // independent of the order of the keys.
        for (const auto& [key, value] : offered.items())
            parts.insert(std::stoi(key.substr(key.find('_') + 1)));
        return parts;
    }
    // Works only while the part is still missing. Once it has arrived it is no longer offered, and
    // turning the absent address into a string throws; a test that sends a part twice must keep
    // the address from before the first PUT.
    std::string partUrl(const std::string& store, const json& session, int number) const {
        return urls(store,
                    session)["data"]["uploadUrls"]["partNumber_" + std::to_string(number)]["requestUrl"];
    }

    // The stored content of the root file of that name ("" when there is none).
    std::string storedContent(const std::string& name) const {
        for (const auto& file : rootFiles()) {
            if (file.name != name)
                continue;
            // Goes through a content token to the file on disk, so the comparison is with the
            // stored bytes and not with a download answer.
            const auto token = server->files().contentToken(*server->userId(kUploaderPhone), file.id, false);
            std::ifstream stored(server->files().resolveDirect(token)->path, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(stored)), {});
        }
        // An empty file gives the same result, so checks for "nothing stored" use content that is
        // not empty.
        return {};
    }

    // Declared before the client, which holds a reference to it, so that the client is destroyed
    // first.
    std::unique_ptr<DevServer> server;
    std::unique_ptr<TestClient> client;
    std::string bearer;
    std::string uid;
};

TEST_F(UploadRoutesTest, MultipartUploadOffersOnlyMissingPartsAndCommitsVerifiedContent) {
    // Two whole parts and a short third one of 123 bytes, which covers both part lengths.
    const std::string data = patterned(std::size_t(2 * kChunk + 123), 'a');
    const Answer found = findFile("movie.mp4", data);
    ASSERT_EQ(found.body["code"], 0) << found.rawBody;
    // False: the content is unknown and has to be sent. The second file check at the end gets true
    // for the same bytes.
    EXPECT_EQ(found.body["data"]["file"]["uploadStatus"], false);
    const std::string store = storagePath(found);

    const json session = init(found, "movie.mp4", data);
    ASSERT_EQ(session["code"], 1) << session.dump();
    const json s = session["data"];

    json offered = urls(store, s);
    ASSERT_EQ(offered["code"], 1);
    json parts = offered["data"]["uploadUrls"];
    ASSERT_EQ(parts.size(), 3u);
    for (const char* key : {"partNumber_1", "partNumber_2", "partNumber_3"}) {
        ASSERT_TRUE(parts.contains(key)) << parts.dump();
        EXPECT_EQ(parts[key]["requestUrl"].get<std::string>().rfind("/part/", 0), 0u) << "relative path";
    }

    // Committing with a part missing is refused; the part that arrived is not offered again.
    EXPECT_EQ(put(store, parts["partNumber_2"]["requestUrl"], data.substr(kChunk, kChunk)), 200);
    EXPECT_NE(commit(store, s)["code"], 0);
    parts = urls(store, s)["data"]["uploadUrls"];
    EXPECT_EQ(parts.size(), 2u);
    EXPECT_FALSE(parts.contains("partNumber_2"));

    // A body of the wrong length is refused and does not count as received.
    EXPECT_EQ(put(store, parts["partNumber_3"]["requestUrl"], data.substr(2 * kChunk, 10)), 400);
    EXPECT_EQ(put(store, parts["partNumber_1"]["requestUrl"], data.substr(0, kChunk)), 200);
    EXPECT_EQ(put(store, parts["partNumber_3"]["requestUrl"], data.substr(2 * kChunk)), 200);
    EXPECT_TRUE(urls(store, s)["data"]["uploadUrls"].empty());

    const json done = commit(store, s);
    EXPECT_EQ(done["code"], 0) << done.dump();
    const auto files = rootFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "movie.mp4");
    EXPECT_EQ(files[0].size, std::int64_t(data.size()));
    // EXPECT_TRUE with == instead of EXPECT_EQ, which would print some 20 MiB of bytes on a
    // mismatch.
    EXPECT_TRUE(storedContent("movie.mp4") == data) << "the joined file is the uploaded bytes";

    // The server now knows the content: a second file check finishes at once.
    const Answer again = findFile("copy.mp4", data);
    EXPECT_EQ(again.body["data"]["file"]["uploadStatus"], true) << again.rawBody;
    // The second entry appears without a session or a commit: the file check alone files known
    // content.
    EXPECT_EQ(rootFiles().size(), 2u);
}

TEST_F(UploadRoutesTest, CommitRefusesContentThatDiffersFromTheAnnouncedDigest) {
    // Both contents are 5000 bytes long, so the length check of the PUT passes and only the digest
    // at the commit can tell them apart.
    const std::string data = patterned(5000, 'b');
    const std::string other = patterned(5000, 'c');
    const Answer found = findFile("a.bin", data);
    const json session = init(found, "a.bin", data);
    ASSERT_EQ(session["code"], 1);
    const std::string store = storagePath(found);
    const json parts = urls(store, session["data"])["data"]["uploadUrls"];
    ASSERT_EQ(put(store, parts["partNumber_1"]["requestUrl"], other), 200) << "same length, other bytes";
    const json refused = commit(store, session["data"]);
    // Neither 0, the commit's success, nor 1, the success code of the other session calls.
    EXPECT_NE(refused["code"], 0);
    EXPECT_NE(refused["code"], 1);
    EXPECT_TRUE(rootFiles().empty());
}

// Polls the condition for up to 60 s.
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the last sleep, so that a condition met during it still counts.
    return condition();
}

// A session made ready for its commit: the file check (as the user of `auth`), the session and
// every part sent.
struct ReadySession {
    std::string store;
    // The "data" object of init(), ready for urls() and commit(), without its envelope.
    json session;
    std::string partUrl; // of part 1
    std::string part;    // its bytes
};

TEST_F(UploadRoutesTest, ASlowCommitHoldsOnlyItsOwnSession) {
    // A second account, so that the two commits share neither user, ticket nor session.
    ASSERT_TRUE(server->createUser("13912345679", "other-pw-9"));
    const Answer other = client->login("13912345679", "other-pw-9");
    ASSERT_EQ(other.body["code"], 0) << other.rawBody;
    const std::string otherBearer = "Bearer " + other.body["data"]["token"].get<std::string>();
    const auto ready = [&](const std::string& name, const std::string& data, const std::string& auth) {
        const Answer found = client->post(
            "/api/files/findFile",
            {{"name", name}, {"md5", md5Hex(data)}, {"path", name}, {"size", data.size()}, {"parentId", "-1"}},
            {{"Authorization", auth}});
        EXPECT_EQ(found.body["code"], 0) << found.rawBody;
        ReadySession r;
        r.store = storagePath(found);
        // init() takes the user id from the fixture's uid. It is swapped for the owner of this
        // ticket and put back at once, because a ticket sent with another user's id is refused.
        const std::string savedUid = uid;
        uid = auth == bearer ? savedUid : *server->clientUserId("13912345679");
        r.session = init(found, name, data)["data"];
        uid = savedUid;
        // Fetched before the PUT, since the part is not offered afterwards.
        r.partUrl = partUrl(r.store, r.session, 1);
        r.part = data;
        EXPECT_EQ(put(r.store, r.partUrl, data), 200);
        return r;
    };
    const ReadySession slow = ready("slow.bin", patterned(6000, 'm'), bearer);
    const ReadySession quick = ready("quick.bin", patterned(7000, 'n'), otherBearer);

    // The first user's commit stops in the middle of its work until the server stops.
    const std::string hold = "store:commit:" + slow.session["uploadId"].get<std::string>();
    // Ten minutes, far longer than the test should take: the commit ends because the server stops,
    // not because the delay runs out. The upload id in the key ties the fault to this session, so
    // the quick commit does not meet it.
    server->injectFault(hold, {.delayMs = 600000, .times = 1});
    // Atomic because the commit's thread sets it while the test reads it.
    std::atomic<bool> slowAnswered{false};
    // Whatever the checks below find, the held request ends with the server.
    struct Join {
        // A failed ASSERT leaves the test early, and destroying a thread that was not joined ends
        // the whole process. Stopping the server before the join matters: the other way round the
        // join would wait out the ten minutes.
        DevServer& server;
        std::thread thread;
        ~Join() {
            server.stop();
            if (thread.joinable())
                thread.join();
        }
    } slowCommit{*server, std::thread([&] {
        httplib::Client c("127.0.0.1", server->port());
        // Longer than the 600 s of the fault, so the client does not give up by itself and set
        // slowAnswered too soon.
        c.set_read_timeout(std::chrono::seconds(700));
        c.Post(slow.store + "/commitMultiUploadFile",
               httplib::Params{{"fileName", slow.session["fileName"].get<std::string>()},
                               {"uploadId", slow.session["uploadId"].get<std::string>()}});
        slowAnswered = true;
    })};
    // A fault that is no longer pending has been taken, so the slow commit is now in the middle of
    // its work. Without this wait the quick commit might simply run first and prove nothing.
    ASSERT_TRUE(waitFor([&] { return !server->faultPending(hold); })) << "the slow commit never got there";

    // Meanwhile the other user uploads, commits and is answered.
    const json done = commit(quick.store, quick.session);
    EXPECT_EQ(done["code"], 0) << done.dump();
    const auto theirs = server->files().list(*server->userId("13912345679"), std::nullopt, 1, 10).items;
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].name, "quick.bin");
    // Shows that the quick commit was answered during the hold and not after it.
    EXPECT_FALSE(slowAnswered);

    server->stop();
    // Joined here, so that the answer and the files are checked after the request has ended. The
    // destructor then finds no thread left to join.
    slowCommit.thread.join();
    EXPECT_TRUE(slowAnswered);
    EXPECT_TRUE(rootFiles().empty()) << "a commit cut off by the stop files nothing";
}

TEST_F(UploadRoutesTest, TwoCommitsOfOneSessionDeliverItOnce) {
    const std::string data = patterned(9000, 'p');
    const Answer found = findFile("twice.bin", data);
    const std::string store = storagePath(found);
    const json s = init(found, "twice.bin", data)["data"];
    // Kept from before the PUT: it is used again below, when the part is no longer offered.
    const std::string url = partUrl(store, s, 1);
    ASSERT_EQ(put(store, url, data), 200);
    // The first commit waits a while in the middle of its work; the second comes meanwhile.
    const std::string hold = "store:commit:" + s["uploadId"].get<std::string>();
    server->injectFault(hold, {.delayMs = 1500, .times = 1});
    json first;
    // The thread writes to `first`, which is read only after the join.
    std::thread firstCommit([&] { first = commit(store, s); });
    // Stored and checked after the join: an ASSERT here would return with the thread still running
    // and end the process.
    const bool held = waitFor([&] { return !server->faultPending(hold); });
    // Taken, the session takes no more bytes.
    EXPECT_EQ(put(store, url, data), 404);
    // Whenever it is answered, this commit must find the session gone or taken; code 0 here would
    // mean a second delivery.
    const json second = commit(store, s);
    firstCommit.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(first["code"], 0) << first.dump();
    EXPECT_EQ(second["code"], 3) << "the session was delivered by the first: " << second.dump();
    ASSERT_EQ(rootFiles().size(), 1u);
    EXPECT_TRUE(storedContent("twice.bin") == data);
}

TEST_F(UploadRoutesTest, OfTwoSessionsOfOneTicketOnlyOneDelivers) {
    const std::string data = patterned(8000, 'u');
    const Answer found = findFile("one.bin", data);
    const std::string store = storagePath(found);
    const json first = init(found, "one.bin", data)["data"];
    const json second = init(found, "one.bin", data)["data"];
    // One ticket may open several sessions; it is used up by a delivery, not by init().
    ASSERT_NE(first["uploadId"], second["uploadId"]);
    for (const json& s : {first, second})
        ASSERT_EQ(put(store, partUrl(store, s, 1), data), 200);
    // The first commit has checked its ticket and waits; the second delivers meanwhile.
    const std::string hold = "store:commit:" + first["uploadId"].get<std::string>();
    // The fault bears the first session's upload id, so the second commit passes it by and can
    // overtake.
    server->injectFault(hold, {.delayMs = 1500, .times = 1});
    json firstAnswer;
    std::thread firstCommit([&] { firstAnswer = commit(store, first); });
    const bool held = waitFor([&] { return !server->faultPending(hold); });
    const json secondAnswer = commit(store, second);
    firstCommit.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(secondAnswer["code"], 0) << secondAnswer.dump();
    // The ticket was good when the first commit began. It must be looked at again at the moment of
    // delivery, or both sessions would file their content.
    EXPECT_EQ(firstAnswer["code"], 2) << "the ticket was used up: " << firstAnswer.dump();
    ASSERT_EQ(rootFiles().size(), 1u) << "one ticket, one file";
    EXPECT_TRUE(storedContent("one.bin") == data);
}

// Parts may arrive in any order and any part may come again (a retry, or other bytes after the
// local file changed): the commit judges the bytes the data file holds at the end. Some scripts
// send a part again after a refused commit, when the running MD5 has already passed it.
TEST_F(UploadRoutesTest, TheCommitJudgesTheLastBytesOfEveryPartInAnyOrder) {
    // Steps are written in short form: {2} sends part 2 with its true bytes, {2, false} sends it
    // altered, {0} commits and expects code 0, and {0, true, 5} commits and expects a refusal with
    // code 5.
    struct Step {
        int part;           // 0: commit
        bool right = true;  // the part's true bytes, or others of the same length
        int commitCode = 0; // for a commit
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The third case ends refused, although every part was right at some time: the altered part 1
    // came last. The last two continue after a refusal in the same session, so code 5 must leave
    // the session and its parts usable.
    const Case cases[] = {
        {"backwards", {{2}, {1}, {0}}},
        {"last part wrong, then right", {{1}, {2, false}, {2}, {0}}},
        {"first part right, then wrong", {{1}, {2}, {1, false}, {0, true, 5}}},
        {"last part sent right after a refused commit", {{1}, {2, false}, {0, true, 5}, {2}, {0}}},
        {"first part sent right after a refused commit", {{2}, {1, false}, {0, true, 5}, {1}, {0}}},
    };
    // A new seed for each case. With the same content the server would know the file from the case
    // before, and there would be nothing to upload.
    char seed = 'g';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".bin";
        // Two parts, of 10 MiB and 100 bytes.
        const std::string data = patterned(std::size_t(kChunk + 100), seed++);
        const Answer found = findFile(name, data);
        const std::string store = storagePath(found);
        const json session = init(found, name, data);
        ASSERT_EQ(session["code"], 1) << session.dump();
        const json& s = session["data"];
        // The addresses handed out first stay good for parts sent again.
        const json addresses = urls(store, s)["data"]["uploadUrls"];
        ASSERT_EQ(addresses.size(), 2u);
        int lastCode = -1;
        for (const Step& step : c.steps) {
            if (step.part == 0) {
                lastCode = commit(store, s)["code"].get<int>();
                EXPECT_EQ(lastCode, step.commitCode);
                continue;
            }
            // Part 1 starts at 0 and part 2 at 10485760; substr stops at the end of the data, so
            // part 2 comes out as 100 bytes.
            std::string bytes = data.substr(std::size_t(step.part - 1) * kChunk, kChunk);
            if (!step.right)
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] + 1);
            ASSERT_EQ(put(store, addresses["partNumber_" + std::to_string(step.part)]["requestUrl"], bytes),
                      200);
        }
        // The last commit of the script decides: after a refusal no file of that name may exist.
        if (lastCode == 0)
            EXPECT_TRUE(storedContent(name) == data) << "the stored file is the uploaded bytes";
        else
            EXPECT_TRUE(storedContent(name).empty());
    }
}

// The server may restart between parts and between the last part and the commit: which parts it
// holds is kept on disk, and the commit checks the MD5 of what is on disk.
TEST_F(UploadRoutesTest, AfterARestartTheHostKnowsItsPartsAndVerifiesTheCommit) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zelvo-upload-restart-" + std::to_string(::getpid()));
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir};
    // The client goes first, as it refers to the server that SetUp() started.
    client.reset();
    server.reset();
    DevServerOptions o = options();
    o.dataDir = dir.string();
    startWith(o);
    // Builds the server on the same folder without creating the user again: the account must come
    // back from disk too, since storedContent() looks it up by phone. The old server is destroyed
    // first, so two never work on the folder at once.
    const auto restart = [&] {
        server.reset();
        server = std::make_unique<DevServer>(o);
        server->start();
    };

    const std::string data = patterned(std::size_t(kChunk + 100), 'r');
    const Answer found = findFile("kept.bin", data);
    const std::string store = storagePath(found);
    const json session = init(found, "kept.bin", data);
    ASSERT_EQ(session["code"], 1);
    const json& s = session["data"];
    // The short last part goes first, so after the restart the host must know which part it holds
    // and not merely how many.
    ASSERT_EQ(put(store, partUrl(store, s, 2), data.substr(kChunk)), 200);

    restart();
    EXPECT_EQ(offered(store, s), (std::set<int>{1}));
    ASSERT_EQ(put(store, partUrl(store, s, 1), data.substr(0, kChunk)), 200);

    restart();
    // No part arrives between this restart and the commit, so the digest cannot come from anything
    // the earlier process had in memory.
    const json done = commit(store, s);
    EXPECT_EQ(done["code"], 0) << done.dump();
    EXPECT_TRUE(storedContent("kept.bin") == data) << "the stored file is the uploaded bytes";
}

// A body that breaks off before its announced length never counts as a received part, also when
// it overwrote a part that had arrived whole before.
TEST_F(UploadRoutesTest, AnInterruptedPartIsOfferedAgain) {
    // Sends a PUT by hand, because httplib would not announce a length and then send less.
    const auto sendHalf = [this](const std::string& path, const std::string& bytes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(server->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A limit of 20 s per read, so the loop below ends even if the server neither answers nor
        // closes.
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // For 5000 bytes the header announces 5000 and 2500 follow. Shutting down the sending side
        // then tells the server that no more will come, while its answer can still be read.
        const std::string request =
            "PUT " + path +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bytes.size()) +
            "\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes.substr(0, bytes.size() / 2);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        ::shutdown(fd, SHUT_WR);
        // The server has handled the request once it answers or closes.
        char buffer[4096];
        // The answer itself does not matter. Reading to its end makes sure that the server is done
        // before the test asks which parts are missing.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    };
    for (const bool wholeBefore : {false, true}) {
        SCOPED_TRACE(wholeBefore ? "over a whole part" : "first sending");
        const std::string name = wholeBefore ? "again.bin" : "first.bin";
        // The seeds differ, so the second round's content is not already known from the first.
        const std::string data = patterned(5000, wholeBefore ? 'i' : 'j');
        const Answer found = findFile(name, data);
        const std::string store = storagePath(found);
        const json session = init(found, name, data);
        ASSERT_EQ(session["code"], 1);
        const json& s = session["data"];
        // Taken while the part is missing and used for up to three sendings, of which the broken
        // one must not spoil the address.
        const std::string url = partUrl(store, s, 1);
        if (wholeBefore) {
            ASSERT_EQ(put(store, url, data), 200);
            ASSERT_TRUE(offered(store, s).empty());
        }
        sendHalf(store + url, data);
        // In the second round this means that the broken body took back a part that had been
        // whole; its first half may have overwritten good bytes.
        EXPECT_EQ(offered(store, s), (std::set<int>{1}));
        EXPECT_EQ(commit(store, s)["code"], 4) << "incomplete";
        ASSERT_EQ(put(store, url, data), 200);
        EXPECT_EQ(commit(store, s)["code"], 0);
        EXPECT_TRUE(storedContent(name) == data);
    }
}

// Chunk PUTs take their body as it arrives, past the catch-all route: they are logged and get
// the session cookie and injected faults all the same.
TEST_F(UploadRoutesTest, ChunkPutsAreLoggedAndTakeFaultsLikeOtherRequests) {
    const std::string data = patterned(6000, 'k');
    const Answer found = findFile("logged.bin", data);
    const std::string store = storagePath(found);
    const json session = init(found, "logged.bin", data);
    ASSERT_EQ(session["code"], 1);
    const json& s = session["data"];
    const std::string url = partUrl(store, s, 1);

    struct Case {
        const char* name;
        DevServer::Fault fault;
        int status; // -1: no answer
        bool counted;
    };
    // The order matters. The first three faults keep the part from being counted, so it is still
    // missing for the next case; the delayed PUT goes through and counts, so it comes last. A
    // fault with a body of its own answers 200 and still takes no bytes.
    const Case cases[] = {
        {"status", {.status = 500, .times = 1}, 500, false},
        {"body", {.body = R"({"code":9})", .times = 1}, 200, false},
        {"drop", {.dropConnection = true, .times = 1}, -1, false},
        {"delay", {.delayMs = 50, .times = 1}, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->injectFault("/store/part/*", c.fault);
        // Leaves room for exactly one entry: the log is read before offered() sends a request of
        // its own.
        server->clearRequests();
        auto res = http().Put(store + url, data, "application/octet-stream");
        EXPECT_EQ(res ? res->status : -1, c.status);
        if (res && c.fault.body)
            EXPECT_EQ(res->body, *c.fault.body);
        if (res)
            EXPECT_NE(res->get_header_value("Set-Cookie").find("zsid="), std::string::npos);
        const auto logged = server->requests();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].method, "PUT");
        // The log keeps path and query apart, so the address is cut at the question mark.
        EXPECT_EQ(logged[0].path, store + url.substr(0, url.find('?')));
        EXPECT_TRUE(logged[0].queryValue("signature").has_value());
        EXPECT_EQ(logged[0].header("Content-Length").value_or(""), "6000");
        // The full 6000 bytes are counted, although only the first 4096 are kept in the log.
        EXPECT_EQ(logged[0].bodySize, data.size());
        EXPECT_EQ(logged[0].body, data.substr(0, 4096)) << "up to loggedBodyLimit";
        EXPECT_EQ(offered(store, s).empty(), c.counted);
    }
    // Works because the delayed case delivered the part.
    EXPECT_EQ(commit(store, s)["code"], 0);
}

TEST_F(UploadRoutesTest, InitChecksTheTicketAndKnowsFinishedContent) {
    const std::string data = patterned(100, 'd');
    const Answer found = findFile("t.txt", data);

    // A forged sign, another user's id or another digest than the file check's: refused.
    Answer forged = found;
    forged.body["data"]["file"]["sign"] = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(init(forged, "t.txt", data)["code"], 2);
    // The ticket is bound to the digest of the file check, so announcing another one in init()
    // must fail even with a genuine sign.
    EXPECT_EQ(init(found, "t.txt", data, md5Hex("other"))["code"], 2);

    // An empty file: a session of no parts; the commit of nothing succeeds.
    const Answer emptyFound = findFile("empty.txt", "");
    const json emptySession = init(emptyFound, "empty.txt", "");
    ASSERT_EQ(emptySession["code"], 1);
    // No parts are due for 0 bytes, so the commit can follow at once.
    EXPECT_TRUE(urls(storagePath(emptyFound), emptySession["data"])["data"]["uploadUrls"].empty());
    EXPECT_EQ(commit(storagePath(emptyFound), emptySession["data"])["code"], 0);

    // A second file check of the empty file's content finds it; init of content the server got
    // meanwhile answers code 0 and files it.
    const Answer second = findFile("t2.txt", data);
    // The refused attempts above must not have used up this ticket.
    const json first = init(found, "t.txt", data);
    ASSERT_EQ(first["code"], 1);
    const std::string store = storagePath(found);
    const json parts = urls(store, first["data"])["data"]["uploadUrls"];
    ASSERT_EQ(put(store, parts["partNumber_1"]["requestUrl"], data), 200);
    ASSERT_EQ(commit(store, first["data"])["code"], 0);
    EXPECT_EQ(init(second, "t2.txt", data)["code"], 0);
    // Three entries: empty.txt, t.txt, and t2.txt, which was filed without sending a byte.
    EXPECT_EQ(rootFiles().size(), 3u);
}

TEST_F(UploadRoutesTest, ChunkAddressesAreSignedAndFaultsCanHitEveryChunk) {
    const std::string data = patterned(64, 'e');
    const Answer found = findFile("f.bin", data);
    const json session = init(found, "f.bin", data);
    const std::string store = storagePath(found);
    const std::string url = urls(store, session["data"])["data"]["uploadUrls"]["partNumber_1"]["requestUrl"];
    std::string tampered = url;
    // "expires=" has 8 characters, so this changes the first digit of the time. The address then
    // claims another expiry under the old signature and must be refused with 403.
    tampered.replace(tampered.find("expires=") + 8, 1, "9");
    EXPECT_EQ(put(store, tampered, data), 403);

    // Two failures and then normal service: the third PUT to the same address succeeds, as a
    // client that retries relies on.
    server->injectFault("/store/part/*", {.status = 500, .times = 2});
    EXPECT_EQ(put(store, url, data), 500);
    EXPECT_EQ(put(store, url, data), 500);
    EXPECT_EQ(put(store, url, data), 200);
}

TEST(UploadRoutesExpiryTest, ExpiredChunkAddressesAreRefused) {
    DevServerOptions o;
    o.printSmsCodes = false;
    // A negative lifetime makes addresses that are 5 s past their end when handed out, so the test
    // needs no waiting. It builds its own server, since the fixture would start one with the usual
    // lifetime first.
    o.uploadUrlLifetime = std::chrono::seconds(-5);
    DevServer server(o);
    server.start();
    ASSERT_TRUE(server.createUser(kUploaderPhone, kUploaderPassword));
    TestClient client(server);
    const Answer login = client.login(kUploaderPhone, kUploaderPassword);
    const std::string bearer = "Bearer " + login.body["data"]["token"].get<std::string>();
    const std::string data = "hello";
    const Answer found = client.post(
        "/api/files/findFile",
        {{"name", "h.txt"}, {"md5", md5Hex(data)}, {"path", "h.txt"}, {"size", 5}, {"parentId", "-1"}},
        {{"Authorization", bearer}});
    const json& file = found.body["data"]["file"];
    httplib::Client http("127.0.0.1", server.port());
    auto init = http.Post("/store/initMultiUpload",
                          httplib::Params{{"name", "h.txt"},
                                          {"size", "5"},
                                          {"md5", md5Hex(data)},
                                          {"salt", "x"},
                                          {"sign", file["sign"].get<std::string>()},
                                          {"fid", file["fid"].get<std::string>()},
                                          {"uid", *server.clientUserId(kUploaderPhone)}});
    ASSERT_TRUE(init);
    const json s = json::parse(init->body)["data"];
    auto offered = http.Get("/store/getMultiUploadUrls2?uploadId=" + s["uploadId"].get<std::string>() +
                            "&fileName=" + s["fileName"].get<std::string>());
    const std::string url = json::parse(offered->body)["data"]["uploadUrls"]["partNumber_1"]["requestUrl"];
    // The address is genuine and the body has the right length, so its age is the only ground left
    // for the 403.
    auto put = http.Put("/store" + url, data, "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 403);
}

TEST_F(UploadRoutesTest, AFileLargerThanTheFreeSpaceIsRefused) {
    // 64-bit from the first factor on: 20 * kGiB is 21474836480, too large for 32 bits.
    constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
    const std::int64_t user = *server->userId(kUploaderPhone);
    // Only announces a size; no such file exists. The digest belongs to content that is not
    // uploaded here, so the server cannot answer from what it holds.
    const auto check = [&](std::int64_t size) {
        return client->post("/api/files/findFile",
                            {{"name", "big.bin"},
                             {"md5", md5Hex("any")},
                             {"path", "big.bin"},
                             {"size", size},
                             {"parentId", "-1"}},
                            {{"Authorization", bearer}});
    };
    struct Case {
        const char* what;
        std::int64_t store, used, size;
        bool refused;
    };
    // The free space is store minus used, and a file may fill it exactly: 1000 - 990 leaves 10, so
    // 10 bytes pass and 11 do not. In an overfull account it is -1000, where a plain comparison
    // would refuse even an empty file; that one must pass.
    const Case cases[] = {
        {"a new account's whole quota", 20 * kGiB, 0, 20 * kGiB, false},
        {"one byte more", 20 * kGiB, 0, 20 * kGiB + 1, true},
        {"the rest of a used quota", 1000, 990, 10, false},
        {"past the rest", 1000, 990, 11, true},
        {"an empty file of an overfull account", 1000, 2000, 0, false},
        {"a byte of an overfull account", 1000, 2000, 1, true},
    };
    for (const auto& c : cases) {
        server->setStorage(user, c.store, c.used);
        const Answer answer = check(c.size);
        // The refusal is an ordinary answer with status 200; only the code in the body tells.
        ASSERT_EQ(answer.status, 200) << c.what;
        if (c.refused) {
            EXPECT_EQ(answer.body["code"], FileStore::kNoSpace) << c.what;
            EXPECT_EQ(answer.body["msg"], "云盘空间不足，无法上传该文件") << c.what;
            EXPECT_TRUE(answer.body["data"].is_null()) << c.what << ": no ticket";
        } else {
            EXPECT_EQ(answer.body["code"], 0) << c.what << ": " << answer.rawBody;
            EXPECT_FALSE(answer.body["data"]["file"]["fid"].get<std::string>().empty()) << c.what;
        }
    }

    // Content the server already holds takes space as well: no entry is added past the quota.
    server->setStorage(user, 20 * kGiB, 0);
    const std::string data = patterned(3000, 'q');
    const Answer found = findFile("known.bin", data);
    const std::string store = storagePath(found);
    const json s = init(found, "known.bin", data)["data"];
    ASSERT_EQ(put(store, partUrl(store, s, 1), data), 200);
    ASSERT_EQ(commit(store, s)["code"], 0);
    // Leaves 2999 bytes free, one less than the 3000 of the file, so the known content just fails
    // to fit.
    server->setStorage(user, 20 * kGiB, 20 * kGiB - 2999);
    const Answer again = findFile("again.bin", data);
    EXPECT_EQ(again.body["code"], FileStore::kNoSpace) << again.rawBody;
    EXPECT_EQ(rootFiles().size(), 1u);
}

TEST_F(UploadRoutesTest, UnusedTicketsAndSessionsExpireAndTheirDataFilesGo) {
    client.reset();
    server.reset();
    DevServerOptions o = options();
    // Long enough for the set-up steps below and short enough to wait for.
    o.uploadSessionLifetime = std::chrono::seconds(5);
    startWith(o);
    const std::string unusedData = patterned(4000, 'r');
    // A ticket that gets no session before it expires, next to one whose session then lies idle.
    // The contents differ, so neither check can finish from the other's data.
    const Answer unused = findFile("unused.bin", unusedData);
    ASSERT_EQ(unused.body["code"], 0) << unused.rawBody;
    const std::string data = patterned(6000, 's');
    const Answer found = findFile("idle.bin", data);
    const std::string store = storagePath(found);
    const json s = init(found, "idle.bin", data)["data"];
    ASSERT_TRUE(s.contains("uploadId")) << s.dump();
    // The session's folder bears its upload id, which lets the test watch it go.
    const auto dir = std::filesystem::path(server->dataDir()) / "uploads" / s["uploadId"].get<std::string>();
    ASSERT_EQ(put(store, partUrl(store, s, 1), data.substr(0, 6000)), 200);

    // Watches the disk instead of asking the host, because a request for the session would count
    // as use and put off its end.
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(dir); })) << "the idle session's data stays";
    EXPECT_EQ(urls(store, s)["code"], 3);
    EXPECT_EQ(commit(store, s)["code"], 3);
    // This ticket is older than the session that has just expired, so its time has passed as well.
    EXPECT_EQ(init(unused, "unused.bin", unusedData)["code"], 2) << "the unused ticket is gone";
    EXPECT_TRUE(rootFiles().empty());
    // The folder that holds the sessions stays, with nothing left in it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.parent_path()));
}

TEST_F(UploadRoutesTest, ASessionInUseDoesNotExpire) {
    client.reset();
    server.reset();
    DevServerOptions o = options();
    o.uploadSessionLifetime = std::chrono::seconds(5);
    startWith(o);
    const std::string data = patterned(7000, 't');
    const Answer found = findFile("busy.bin", data);
    const std::string store = storagePath(found);
    const json s = init(found, "busy.bin", data)["data"];
    ASSERT_TRUE(s.contains("uploadId")) << s.dump();
    // Asked for its addresses now and then for twice its lifetime, as a client sending slowly does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Runs for 10 s with a request every 250 ms, so the session is never idle for anything near
    // its 5 s. If its age counted from init(), a request in the second half would get code 3
    // instead of 1.
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(urls(store, s)["code"], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The session must still be usable, not merely known: it takes its part and delivers the file.
    ASSERT_EQ(put(store, partUrl(store, s, 1), data), 200);
    EXPECT_EQ(commit(store, s)["code"], 0);
    EXPECT_TRUE(storedContent("busy.bin") == data);
}

TEST(UploadRoutesStartTest, SessionFoldersWithoutASessionAreRemovedAtStart) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zelvo-upload-orphans-" + std::to_string(::getpid()));
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir};
    DevServerOptions o;
    o.printSmsCodes = false;
    o.dataDir = dir.string();
    { DevServer first(o); }
    // A folder named like a session that no server knows, as the first server opened none.
    const auto orphan = dir / "uploads" / "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(orphan);
    // The stream is a temporary and closes at the end of the statement, so the files are on disk
    // before the second server is built. With files inside, the folder goes only if its contents
    // are removed too.
    std::ofstream(orphan / "data") << "left behind";
    std::ofstream(orphan / "1") << "";
    DevServer second(o);
    second.start();
    EXPECT_FALSE(std::filesystem::exists(orphan));
}

TEST_F(UploadRoutesTest, FindFileNeedsSignIn) {
    // No Authorization header, and most fields are left out as well: the sign-in must be checked
    // before the request's contents.
    const Answer answer = client->post("/api/files/findFile", {{"name", "x"}});
    EXPECT_EQ(answer.status, 401);
}

} // namespace
} // namespace zelvo::dev::test
