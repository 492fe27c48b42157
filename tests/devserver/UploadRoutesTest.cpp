// The upload endpoints of the dev server: the file check, the storage host's multipart session,
// chunk addresses, chunk PUTs and the verified commit, driven by a plain HTTP client.
#include "DevServer.h"
#include "FileStore.h"
#include "TestClient.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

namespace zelvo::dev::test {
namespace {

using nlohmann::json;

constexpr const char* kPhone = "13912345678";
constexpr const char* kPassword = "s3cret-pw";
constexpr std::int64_t kChunk = 10LL * 1024 * 1024;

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

std::string patterned(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char(seed + (i * 31 + i / 4096) % 251);
    return data;
}

class UploadRoutesTest : public ::testing::Test {
protected:
    static DevServerOptions options(std::chrono::seconds urlLifetime = std::chrono::seconds(3600)) {
        DevServerOptions o;
        o.printSmsCodes = false;
        o.uploadUrlLifetime = urlLifetime;
        return o;
    }

    void startWith(DevServerOptions o) {
        server = std::make_unique<DevServer>(std::move(o));
        server->start();
        ASSERT_TRUE(server->createUser(kPhone, kPassword));
        client = std::make_unique<TestClient>(*server);
        const Answer login = client->login(kPhone, kPassword);
        ASSERT_EQ(login.body["code"], 0) << login.rawBody;
        bearer = "Bearer " + login.body["data"]["token"].get<std::string>();
        uid = std::to_string(*server->userId(kPhone));
    }
    void SetUp() override { startWith(options()); }

    httplib::Client http() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(std::chrono::seconds(20));
        return c;
    }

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

    json urls(const std::string& store, const json& session) const {
        auto res = http().Get(store + "/getMultiUploadUrls2?uploadId=" + session["uploadId"].get<std::string>() +
                              "&fileName=" + session["fileName"].get<std::string>());
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body, nullptr, false);
    }

    int put(const std::string& store, const std::string& requestUrl, const std::string& bytes) const {
        auto res = http().Put(store + requestUrl, bytes, "application/octet-stream");
        return res ? res->status : -1;
    }

    json commit(const std::string& store, const json& session) const {
        httplib::Params form{{"fileName", session["fileName"].get<std::string>()},
                             {"uploadId", session["uploadId"].get<std::string>()}};
        auto res = http().Post(store + "/commitMultiUploadFile", form);
        EXPECT_TRUE(res);
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    std::vector<FileNode> rootFiles() const {
        return server->files().list(*server->userId(kPhone), std::nullopt, 1, 100).items;
    }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<TestClient> client;
    std::string bearer;
    std::string uid;
};

TEST_F(UploadRoutesTest, MultipartUploadOffersOnlyMissingPartsAndCommitsVerifiedContent) {
    const std::string data = patterned(std::size_t(2 * kChunk + 123), 'a');
    const Answer found = findFile("movie.mp4", data);
    ASSERT_EQ(found.body["code"], 0) << found.rawBody;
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
    const auto token = server->files().contentToken(*server->userId(kPhone), files[0].id, false);
    std::ifstream stored(server->files().resolveDirect(token)->path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(stored)), {});
    EXPECT_TRUE(content == data) << "the joined file is the uploaded bytes";

    // The server now knows the content: a second file check finishes at once.
    const Answer again = findFile("copy.mp4", data);
    EXPECT_EQ(again.body["data"]["file"]["uploadStatus"], true) << again.rawBody;
    EXPECT_EQ(rootFiles().size(), 2u);
}

TEST_F(UploadRoutesTest, CommitRefusesContentThatDiffersFromTheAnnouncedDigest) {
    const std::string data = patterned(5000, 'b');
    const std::string other = patterned(5000, 'c');
    const Answer found = findFile("a.bin", data);
    const json session = init(found, "a.bin", data);
    ASSERT_EQ(session["code"], 1);
    const std::string store = storagePath(found);
    const json parts = urls(store, session["data"])["data"]["uploadUrls"];
    ASSERT_EQ(put(store, parts["partNumber_1"]["requestUrl"], other), 200) << "same length, other bytes";
    const json refused = commit(store, session["data"]);
    EXPECT_NE(refused["code"], 0);
    EXPECT_NE(refused["code"], 1);
    EXPECT_TRUE(rootFiles().empty());
}

TEST_F(UploadRoutesTest, InitChecksTheTicketAndKnowsFinishedContent) {
    const std::string data = patterned(100, 'd');
    const Answer found = findFile("t.txt", data);

    // A forged sign, another user's id or another digest than the file check's: refused.
    Answer forged = found;
    forged.body["data"]["file"]["sign"] = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(init(forged, "t.txt", data)["code"], 2);
    EXPECT_EQ(init(found, "t.txt", data, md5Hex("other"))["code"], 2);

    // An empty file: a session of no parts; the commit of nothing succeeds.
    const Answer emptyFound = findFile("empty.txt", "");
    const json emptySession = init(emptyFound, "empty.txt", "");
    ASSERT_EQ(emptySession["code"], 1);
    EXPECT_TRUE(urls(storagePath(emptyFound), emptySession["data"])["data"]["uploadUrls"].empty());
    EXPECT_EQ(commit(storagePath(emptyFound), emptySession["data"])["code"], 0);

    // A second file check of the empty file's content finds it; init of content the server got
    // meanwhile answers code 0 and files it.
    const Answer second = findFile("t2.txt", data);
    const json first = init(found, "t.txt", data);
    ASSERT_EQ(first["code"], 1);
    const std::string store = storagePath(found);
    const json parts = urls(store, first["data"])["data"]["uploadUrls"];
    ASSERT_EQ(put(store, parts["partNumber_1"]["requestUrl"], data), 200);
    ASSERT_EQ(commit(store, first["data"])["code"], 0);
    EXPECT_EQ(init(second, "t2.txt", data)["code"], 0);
    EXPECT_EQ(rootFiles().size(), 3u);
}

TEST_F(UploadRoutesTest, ChunkAddressesAreSignedAndFaultsCanHitEveryChunk) {
    const std::string data = patterned(64, 'e');
    const Answer found = findFile("f.bin", data);
    const json session = init(found, "f.bin", data);
    const std::string store = storagePath(found);
    const std::string url = urls(store, session["data"])["data"]["uploadUrls"]["partNumber_1"]["requestUrl"];
    std::string tampered = url;
    tampered.replace(tampered.find("expires=") + 8, 1, "9");
    EXPECT_EQ(put(store, tampered, data), 403);

    server->injectFault("/store/part/*", {.status = 500, .times = 2});
    EXPECT_EQ(put(store, url, data), 500);
    EXPECT_EQ(put(store, url, data), 500);
    EXPECT_EQ(put(store, url, data), 200);
}

TEST(UploadRoutesExpiryTest, ExpiredChunkAddressesAreRefused) {
    DevServerOptions o;
    o.printSmsCodes = false;
    o.uploadUrlLifetime = std::chrono::seconds(-5);
    DevServer server(o);
    server.start();
    ASSERT_TRUE(server.createUser(kPhone, kPassword));
    TestClient client(server);
    const Answer login = client.login(kPhone, kPassword);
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
                                          {"uid", std::to_string(*server.userId(kPhone))}});
    ASSERT_TRUE(init);
    const json s = json::parse(init->body)["data"];
    auto offered = http.Get("/store/getMultiUploadUrls2?uploadId=" + s["uploadId"].get<std::string>() +
                            "&fileName=" + s["fileName"].get<std::string>());
    const std::string url = json::parse(offered->body)["data"]["uploadUrls"]["partNumber_1"]["requestUrl"];
    auto put = http.Put("/store" + url, data, "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 403);
}

TEST_F(UploadRoutesTest, FindFileNeedsSignIn) {
    const Answer answer = client->post("/api/files/findFile", {{"name", "x"}});
    EXPECT_EQ(answer.status, 401);
}

} // namespace
} // namespace zelvo::dev::test
