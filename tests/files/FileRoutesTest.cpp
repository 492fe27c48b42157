// The dev server's file endpoints as a plain HTTP client sees them.
#include "Crypto.h"
#include "DemoAccount.h"
#include "DevServer.h"
#include "FileStore.h"
#include "ShareStore.h"

#include "TestSupport.h"

#include <QString>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <algorithm>
#include <functional>
#include <set>

namespace zelvo::dev {
namespace {

using nlohmann::json;

// Runs a dev server and an HTTP client for each test. Tests usually prepare data directly through
// store() and look at it through call(), or change it through call() and look into the store.
// signInDefault() has to come before any use of m_user or m_token.
class FileRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // Tests that need other options reset m_server and call this again; a new server knows nothing
    // of earlier users and tokens, so they sign in afterwards.
    void start(DevServerOptions options) {
        options.printSmsCodes = false;
        m_server = std::make_unique<DevServer>(options);
        m_server->start();
        // The client is bound to the port of the server just started, so each start needs a new
        // client.
        m_http = std::make_unique<httplib::Client>("127.0.0.1", m_server->port());
    }

    // Creates the user unless told that it exists, then logs in the way a client does, with the
    // password encrypted under 16 fresh random bytes. Password, encrypted form and token are each
    // passed to recordSecret as soon as they are known.
    std::string signIn(const std::string& phone, const std::string& password, bool create = true) {
        zelvo::test::recordSecret(QString::fromStdString(password));
        if (create)
            EXPECT_TRUE(m_server->createUser(phone, password));
        const std::string sealed = crypto::encryptLoginPassword(password, crypto::randomBytes(16));
        zelvo::test::recordSecret(QString::fromStdString(sealed));
        const auto res = m_http->Post(
            "/api/base/loginPc", json{{"phone", phone}, {"password", sealed}}.dump(), "application/json");
        // Without a response there is no status to print, so the message falls back to the
        // transport error.
        EXPECT_TRUE(res && res->status == 200)
            << (res ? std::to_string(res->status) : to_string(res.error()));
        const std::string token = json::parse(res->body)["data"]["token"];
        zelvo::test::recordSecret(QString::fromStdString(token));
        return token;
    }

    // The user id is read after signIn, which has created the user; before that there is no id to
    // dereference.
    void signInDefault() {
        m_token = signIn("13900000077", "routes-pw-7");
        m_user = *m_server->userId("13900000077");
    }

    // POSTs to the API with the bearer token; the whole answer envelope.
    json call(const std::string& path, const json& body, const std::string& token) {
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, which is not the same request as
        // one with a wrong token.
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        const auto res = m_http->Post(("/api" + path).c_str(), headers, body.dump(), "application/json");
        // The object returned for a failed transport has no "code", so a check for code 0 fails
        // with a readable value. m_lastStatus keeps the status of the call before.
        if (!res)
            return json{{"transport", "failed"}};
        m_lastStatus = res->status;
        // Parses without exceptions: a body that is not JSON gives a discarded value, and the
        // caller's checks then fail.
        return json::parse(res->body, nullptr, false);
    }
    json call(const std::string& path, const json& body) { return call(path, body, m_token); }

    // Lists one page of a folder, where "-1" is the root. A non-empty name turns the listing into
    // a search below that folder.
    json list(const std::string& parent, int page, int pageSize = 20, const std::string& name = {}) {
        json body{{"parentId", parent}, {"page", page}, {"pageSize", pageSize}};
        if (!name.empty())
            body["name"] = name;
        return call("/files/getFilesList", body);
    }

    // Keeps the server's order, so comparing the result with a vector checks the sorting too.
    static std::vector<std::string> names(const json& answer) {
        std::vector<std::string> result;
        for (const auto& r : answer["data"]["list"])
            result.push_back(r["name"]);
        return result;
    }

    // Ids are numbers in the store but strings in JSON, both in requests and in records.
    static std::string id(std::int64_t n) { return std::to_string(n); }

    // Takes a full address as the server hands it out, checks that it starts with the server's own
    // origin and requests the rest, since the client already knows the host. rfind with position 0
    // matches at the very start or not at all.
    httplib::Result get(const std::string& url, httplib::Headers headers = {}) {
        const std::string prefix = m_server->origin();
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        return m_http->Get(url.substr(prefix.size()).c_str(), headers);
    }

    FileStore& store() { return m_server->files(); }

    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_token;
    std::int64_t m_user = 0;
    // HTTP status of the last call() that got a response.
    int m_lastStatus = 0;
};

TEST_F(FileRoutesTest, EveryEndpointNeedsASignedInUser) {
    signInDefault();
    // A route added to the server has to be added here as well; nothing else in this test would
    // notice it.
    for (const char* path :
         {"/files/getFilesList", "/files/getFoldersList", "/files/createFolder", "/files/updateFileName",
          "/files/deleteFilesByIds", "/files/moveFiles", "/files/copyFiles", "/files/getFileInfo",
          "/files/getFileDirectUrl", "/directLink/createCacheTask", "/files/getRecycleBinList",
          "/files/recycleRecycleBinByIds", "/files/deleteRecycleBinByIds", "/files/createShare",
          "/shares/getShareList", "/shares/deleteShareByIds", "/shares/deleteShareById",
          "/shares/clearInvalidShares", "/files/downFilePc"}) {
        // The body is empty, yet 401 is expected: the sign-in has to be checked before the
        // parameters, or the answer would be about missing fields.
        call(path, json::object(), "");
        EXPECT_EQ(m_lastStatus, 401) << path;
        call(path, json::object(), "0123456789abcdef");
        EXPECT_EQ(m_lastStatus, 401) << path;
    }
}

TEST_F(FileRoutesTest, ListingPagesThroughAFolderWithFoldersFirst) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "批量").id;
    // Created from n44 down to n00, with the folder last, so the expected order cannot come from
    // the order of creation.
    for (int i = 44; i >= 0; --i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%02d.txt", i);
        store().createFile(m_user, folder, name, "x");
    }
    store().createFolder(m_user, folder, "zz子文件夹");

    const json first = list(id(folder), 1);
    ASSERT_EQ(first["code"], 0);
    // 45 files and one folder make 46 entries, which at 20 a page gives pages of 20, 20 and 6.
    EXPECT_EQ(first["data"]["total"], 46);
    const auto page1 = names(first);
    ASSERT_EQ(page1.size(), 20u);
    EXPECT_EQ(page1[0], "zz子文件夹");
    // The folder takes the first place although its name sorts after the files, so the files start
    // at index 1.
    EXPECT_EQ(page1[1], "n00.txt");
    EXPECT_EQ(names(list(id(folder), 2)).size(), 20u);
    const auto page3 = names(list(id(folder), 3));
    ASSERT_EQ(page3.size(), 6u);
    EXPECT_EQ(page3.back(), "n44.txt");
    // A page past the end is an empty list, not an error.
    EXPECT_TRUE(names(list(id(folder), 4)).empty());

    // The same folder through the folder route: the 45 files are left out.
    const json folders =
        call("/files/getFoldersList", {{"parentId", id(folder)}, {"page", 1}, {"pageSize", 1000}});
    EXPECT_EQ(names(folders), std::vector<std::string>{"zz子文件夹"});

    // The records have every key of a listing entry with its JSON type.
    const json& record = first["data"]["list"][1];
    EXPECT_TRUE(record["ID"].is_string());
    EXPECT_EQ(record["type"], 1);
    // The content is the single byte "x".
    EXPECT_EQ(record["size"], 1);
    EXPECT_EQ(record["category"], 5);
    EXPECT_EQ(record["parentId"], id(folder));
    EXPECT_TRUE(record["thumbnail"].is_null());
    EXPECT_TRUE(record["downloadUrl"].is_null());
    EXPECT_EQ(record["isDirect"], 0);
    EXPECT_TRUE(record["CreatedAt"].is_string());

    // Pages count from 1, so page 0 is refused, and so is a page size of 1001. The 1000 used above
    // is accepted.
    EXPECT_NE(list(id(folder), 0)["code"], 0);
    EXPECT_NE(list(id(folder), 1, 1001)["code"], 0);
    EXPECT_EQ(list("42424242", 1)["msg"], "文件夹不存在");
    // An id with anything but a number in it is treated like an unknown folder; it must not be
    // read as 1 or reach a query as text.
    EXPECT_EQ(list("1 OR 1=1", 1)["msg"], "文件夹不存在");
}

TEST_F(FileRoutesTest, AFolderOfTenThousandFilesPagesToItsEnd) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "万").id;
    std::vector<std::string> wanted;
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        wanted.push_back(name);
    }
    wanted.push_back("f00000.txt"); // taken: gets a free name
    // One bulk call with the same content for all names. The names already taken include those
    // made earlier in the same call, hence "f00000(1).txt".
    const auto created = store().createFiles(m_user, folder, wanted, "same");
    ASSERT_EQ(created.size(), 10001u);
    EXPECT_EQ(created.back().name, "f00000(1).txt");

    // 500 pages of 20 hold 10000 entries, so page 501 has exactly one. The renamed file sorts near
    // the front, which leaves f09999.txt as the last.
    const json last = list(id(folder), 501);
    EXPECT_EQ(last["data"]["total"], 10001);
    EXPECT_EQ(names(last), std::vector<std::string>{"f09999.txt"});
    EXPECT_TRUE(names(list(id(folder), 502)).empty());
    EXPECT_EQ(names(list(id(folder), 1, 1000)).size(), 1000u);
}

// Paging on from where the last page ended gives what paging by offset gives, across the
// boundary between folders and files, and again after the folder changes between two pages.
TEST_F(FileRoutesTest, PagingOnMatchesTheWholeListingAcrossChanges) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "翻页").id;
    std::vector<std::string> names;
    // 7 folders and 30 files make 37 entries. The file names repeat f0 to f9 three times, so each
    // later round has to get free names.
    for (int i = 0; i < 7; ++i)
        store().createFolder(m_user, folder, "d" + std::to_string(i));
    for (int i = 0; i < 30; ++i)
        names.push_back("f" + std::to_string(i % 10) + ".txt"); // taken names get "(1)", "(2)"
    store().createFiles(m_user, folder, names, "x");

    // One page of 1000 holds everything and serves as the reference for the paged listings.
    const auto whole = [&] { return this->names(list(id(folder), 1, 1000)); };
    const std::vector<std::string> expected = whole();
    ASSERT_EQ(expected.size(), 37u);
    // Collects pages until one is shorter than the page size. With size 1 that is the empty page
    // 38, with size 37 the empty page 2. The limit of 100 keeps a server that never returns a
    // short page from looping forever.
    const auto paged = [&](int pageSize) {
        std::vector<std::string> all;
        for (int page = 1; page < 100; ++page) {
            const json answer = list(id(folder), page, pageSize);
            EXPECT_EQ(answer["code"], 0);
            EXPECT_EQ(answer["data"]["total"], 37) << "page " << page;
            const auto rows = this->names(answer);
            all.insert(all.end(), rows.begin(), rows.end());
            if (int(rows.size()) < pageSize)
                break;
        }
        return all;
    };
    // The sizes are placed around the boundaries: 7 ends exactly with the last folder, 8 takes one
    // file along, 37 fits the whole listing and 40 is larger than it.
    for (int pageSize : {1, 3, 7, 8, 37, 40}) {
        EXPECT_EQ(paged(pageSize), expected) << "page size " << pageSize;
        // Run again straight away, since whatever the server remembers from the first run must not
        // change the second.
        EXPECT_EQ(paged(pageSize), expected) << "page size " << pageSize << ", again";
    }

    // A change between pages moves what the next page holds, as it would with offsets.
    list(id(folder), 1, 5);
    // "a新" sorts before "d0" and pushes all rows down by one. Page 1 showed d0 to d4; page 2 now
    // covers positions 5 to 9 of the new order and starts with d4 once more.
    store().createFolder(m_user, folder, "a新");
    std::vector<std::string> changed = whole();
    EXPECT_EQ(this->names(list(id(folder), 2, 5)),
              std::vector<std::string>(changed.begin() + 5, changed.begin() + 10));
    list(id(folder), 3, 5);
    // This change comes in by a move from the root instead of a creation, so moving has to affect
    // the following page as well.
    const auto moved = store().createFile(m_user, std::nullopt, "b.txt", "x").id;
    store().move(m_user, {moved}, folder);
    changed = whole();
    // Page 4 at five a page covers positions 15 to 19, counted in the listing as it is after the
    // move.
    EXPECT_EQ(this->names(list(id(folder), 4, 5)),
              std::vector<std::string>(changed.begin() + 15, changed.begin() + 20));
    const auto foldersPage = [&](int page) {
        return call("/files/getFoldersList", {{"parentId", id(folder)}, {"page", page}, {"pageSize", 4}});
    };
    EXPECT_EQ(this->names(foldersPage(1)), (std::vector<std::string>{"a新", "d0", "d1", "d2"}));
    const json folders = foldersPage(2);
    // Eight folders at four a page: the second page is full and the last one, and no file follows
    // the folders.
    EXPECT_EQ(this->names(folders), (std::vector<std::string>{"d3", "d4", "d5", "d6"}));
    EXPECT_EQ(folders["data"]["total"], 8);
}

TEST_F(FileRoutesTest, SearchFindsNamesAnywhereBelowTheFolderAndTakesTheKeywordLiterally) {
    signInDefault();
    const auto a = store().createFolder(m_user, std::nullopt, "A").id;
    const auto b = store().createFolder(m_user, a, "B").id;
    store().createFile(m_user, b, "Report-2024.pdf", "x");
    store().createFile(m_user, std::nullopt, "report.txt", "x");
    store().createFile(m_user, a, "100%_done.txt", "x");
    store().createFile(m_user, a, "1000done.txt", "x");
    store().createFile(m_user, a, "it's'); DROP TABLE files;--.txt", "x");

    // Started at the root, the search finds one file two folders down and one in the root itself,
    // and ignores case. The names are compared as a set because their order is not the point here.
    auto found = names(list("-1", 1, 20, "REPORT"));
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"Report-2024.pdf", "report.txt"}));
    EXPECT_EQ(names(list(id(a), 1, 20, "report")), std::vector<std::string>{"Report-2024.pdf"})
        << "a search below a folder stays below it";
    // In an SQL LIKE pattern "%_" would match any name that is not empty. Taken literally it
    // occurs in one name only, and "1000done.txt" is there to show the difference.
    EXPECT_EQ(names(list("-1", 1, 20, "%_")), std::vector<std::string>{"100%_done.txt"});
    // The quote in the keyword must be searched for as a character and not end a string in the
    // query.
    EXPECT_EQ(names(list("-1", 1, 20, "'); DROP")),
              std::vector<std::string>{"it's'); DROP TABLE files;--.txt"});
    EXPECT_EQ(list("-1", 1, 20, "report")["data"]["total"], 2);
    // Folder A and report.txt are the two entries directly in the root.
    EXPECT_EQ(names(list("-1", 1)).size(), 2u) << "the root listing is intact";
}

TEST_F(FileRoutesTest, CreateAndRenameCheckNamesAndConflicts) {
    signInDefault();
    json r = call("/files/createFolder", {{"name", "照片"}, {"parentId", "-1"}});
    ASSERT_EQ(r["code"], 0);
    const std::string folder = r["data"]["ID"];
    EXPECT_EQ(call("/files/createFolder", {{"name", "照片"}, {"parentId", "-1"}})["msg"],
              "该目录下已存在同名文件或文件夹");
    // Covers the empty name, blanks, both kinds of slash, the two dot names and a control
    // character.
    for (const char* bad : {"", "  ", "a/b", "a\\b", "..", ".", "tab\there"})
        EXPECT_EQ(call("/files/createFolder", {{"name", bad}, {"parentId", "-1"}})["msg"], "文件名不合法")
            << bad;
    // A name of 256 characters is refused even though each character is allowed.
    EXPECT_EQ(call("/files/createFolder", {{"name", std::string(256, 'x')}, {"parentId", "-1"}})["msg"],
              "文件名不合法");
    // Names that would show as nothing: blanks and invisible characters of any kind.
    const char* const invisible[] = {
        "\u3000",               // ideographic space
        " \u00A0 ",             // with a no-break space
        "\u200B\u200D",         // zero-width space and joiner
        "\u202E",               // right-to-left override
        "\u2066\u2069",         // isolates
        "\uFEFF",               // byte-order mark
        "\u2800",               // braille blank
        "\u3164\uFE0F",         // Hangul filler, variation selector
        "\U000E0041\U000E007F", // tags
    };
    for (const char* bad : invisible) {
        EXPECT_EQ(call("/files/createFolder", {{"name", bad}, {"parentId", "-1"}})["msg"], "文件名不合法")
            << bad;
    }
    EXPECT_EQ(call("/files/createFolder", {{"name", "a\u200Bb"}, {"parentId", "-1"}})["code"], 0)
        << "an invisible character among visible ones is the client's to show";
    // parentId is missing, which is reported as a bad request and not taken to mean the root.
    EXPECT_EQ(call("/files/createFolder", {{"name", "x"}})["msg"], "请求参数错误");

    const auto file = store().createFile(m_user, std::nullopt, "a.txt", "x").id;
    EXPECT_EQ(call("/files/createFolder", {{"name", "x"}, {"parentId", id(file)}})["msg"], "目标不是文件夹");
    // Files and folders share one set of names: the file cannot take the name of the folder beside
    // it.
    EXPECT_EQ(call("/files/updateFileName", {{"ID", id(file)}, {"parentId", "-1"}, {"name", "照片"}})["msg"],
              "该目录下已存在同名文件或文件夹");
    EXPECT_EQ(call("/files/updateFileName",
                   {{"ID", id(file)}, {"parentId", "-1"}, {"name", "\u2003\u200E"}})["msg"],
              "文件名不合法");
    // The file lies in the root, but the request names another folder as its parent. The rename
    // goes by the file's id.
    r = call("/files/updateFileName", {{"ID", id(file)}, {"parentId", folder}, {"name", "b.txt"}});
    EXPECT_EQ(r["code"], 0) << "the shown folder does not matter";
    // Read from the store, so that the change itself is checked and not just the answer.
    EXPECT_EQ(store().find(m_user, file)->name, "b.txt");
}

TEST_F(FileRoutesTest, MovingAFolderIntoItselfOrBelowIsRefusedAndChangesNothing) {
    signInDefault();
    const auto a = store().createFolder(m_user, std::nullopt, "A").id;
    const auto b = store().createFolder(m_user, a, "B").id;
    const auto c = store().createFolder(m_user, b, "C").id;
    const auto f = store().createFile(m_user, std::nullopt, "f.txt", "x").id;

    // The three targets are the folder itself, its child and its grandchild.
    for (const auto target : {a, b, c}) {
        // f comes first in the list and could be moved on its own, so a server that moved entries
        // one by one would have moved it before refusing a.
        const json r = call("/files/moveFiles", {{"ids", {id(f), id(a)}}, {"parentId", id(target)}});
        EXPECT_EQ(r["code"], FileStore::kIntoItself) << target;
        EXPECT_EQ(r["msg"], "不能将文件夹移动到自身或其子文件夹中");
    }
    // An entry without a parentId lies in the root.
    EXPECT_FALSE(store().find(m_user, f)->parentId) << "all or nothing";
    EXPECT_FALSE(store().find(m_user, a)->parentId);

    // Moving C up from B to A is allowed, because A is above C and not below it.
    ASSERT_EQ(call("/files/moveFiles", {{"ids", {id(f), id(c)}}, {"parentId", id(a)}})["code"], 0);
    EXPECT_EQ(store().find(m_user, f)->parentId, a);
    EXPECT_EQ(store().find(m_user, c)->parentId, a);
    EXPECT_EQ(call("/files/moveFiles", {{"ids", {id(c)}}, {"parentId", id(a)}})["code"], 0)
        << "already there";

    // A name taken in the target gets a free one instead of two entries with one name.
    store().createFile(m_user, std::nullopt, "f.txt", "y");
    // f.txt returns to a root where another f.txt now exists; the newcomer is the one renamed.
    ASSERT_EQ(call("/files/moveFiles", {{"ids", {id(f)}}, {"parentId", "-1"}})["code"], 0);
    EXPECT_EQ(store().find(m_user, f)->name, "f(1).txt");
    // The target is a file, the moved one itself, and that is reported before any question of
    // moving into itself.
    EXPECT_EQ(call("/files/moveFiles", {{"ids", {id(f)}}, {"parentId", id(f)}})["msg"], "目标不是文件夹");
    // An empty list of ids is an error, not a move of nothing.
    EXPECT_EQ(call("/files/moveFiles", {{"ids", json::array()}, {"parentId", "-1"}})["msg"], "请求参数错误");
}

TEST_F(FileRoutesTest, CopyingAFolderCopiesItsWholeSubtree) {
    signInDefault();
    const auto a = store().createFolder(m_user, std::nullopt, "A").id;
    const auto b = store().createFolder(m_user, a, "B").id;
    store().createFile(m_user, b, "deep.txt", "深层内容");
    store().createFile(m_user, a, "top.txt", "top");
    // Put into the recycle bin before the copy, so the copied folder must come out without it.
    const auto gone = store().createFile(m_user, a, "gone.txt", "gone").id;
    store().trash(m_user, {gone});

    ASSERT_EQ(call("/files/copyFiles", {{"ids", {id(a)}}, {"parentId", "-1"}})["code"], 0);
    // The copy lands beside its original, where the name is taken, and becomes "A(1)".
    EXPECT_EQ(names(list("-1", 1)), (std::vector<std::string>{"A", "A(1)"}));
    // Index 1 is the copy, since the check above has fixed the order as "A", "A(1)".
    const std::string copy = list("-1", 1)["data"]["list"][1]["ID"];
    EXPECT_EQ(names(list(copy, 1)), (std::vector<std::string>{"B", "top.txt"}))
        << "deleted entries are not copied";
    const std::string copyOfB = list(copy, 1)["data"]["list"][0]["ID"];
    // Entries inside the copied folder get ids of their own as well, not just the top one.
    EXPECT_NE(copyOfB, id(b));
    const json deep = list(copyOfB, 1);
    ASSERT_EQ(names(deep), std::vector<std::string>{"deep.txt"});

    // The copy has its own identity and the same content.
    const json link = call("/files/getFileDirectUrl", {{"fid", deep["data"]["list"][0]["ID"]}});
    // Fetching the bytes through the copy's own link shows that its content is reachable under the
    // new id.
    const auto res =
        get(link["data"]["hosts"][0].get<std::string>() + link["data"]["url"].get<std::string>());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "深层内容");

    // The original is untouched; copying into itself is refused.
    EXPECT_EQ(names(list(id(b), 1)), std::vector<std::string>{"deep.txt"});
    EXPECT_EQ(call("/files/copyFiles", {{"ids", {id(a)}}, {"parentId", id(b)}})["msg"],
              "不能将文件夹复制到自身或其子文件夹中");
    // B still holds just its file, so the refused copy left nothing half done.
    EXPECT_EQ(names(list(id(b), 1)), std::vector<std::string>{"deep.txt"});
}

TEST_F(FileRoutesTest, DeletedEntriesGoToTheRecycleBinAndVanishWithTheirSubtree) {
    signInDefault();
    const auto a = store().createFolder(m_user, std::nullopt, "A").id;
    const auto inside = store().createFile(m_user, a, "inside.txt", "x").id;
    const auto f = store().createFile(m_user, std::nullopt, "f.txt", "x").id;

    // One good id and one unknown: the good one must stay where it is.
    EXPECT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(f), "424242"}}})["msg"], "文件不存在");
    EXPECT_EQ(names(list("-1", 1)).size(), 2u) << "an unknown id refuses the whole request";

    // The file is named together with the folder that contains it, and before it. That must
    // neither fail nor give the file an entry of its own in the bin.
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(inside), id(a), id(f)}}})["code"], 0);
    EXPECT_TRUE(names(list("-1", 1)).empty());
    EXPECT_TRUE(names(list("-1", 1, 20, "inside")).empty()) << "nothing below a deleted folder is found";
    EXPECT_EQ(list(id(a), 1)["msg"], "文件夹不存在");
    // The two are A and f.txt.
    EXPECT_EQ(store().trashedCount(m_user), 2) << "the entry inside goes with its folder";
    // The file was not trashed on its own, yet it can no longer be looked up by its id.
    EXPECT_EQ(call("/files/getFileInfo", {{"fid", id(inside)}})["msg"], "文件不存在");
}

TEST_F(FileRoutesTest, UsersCannotSeeOrTouchEachOthersFiles) {
    signInDefault();
    const auto mine = store().createFile(m_user, std::nullopt, "mine.txt", "secret").id;
    const auto folder = store().createFolder(m_user, std::nullopt, "F").id;
    // Signs in a second user. m_token still belongs to the first, so the calls below pass the
    // other token explicitly.
    const std::string other = signIn("13900000078", "other-pw-8");
    // Another user's entry gets the same answer as an id that does not exist, so the reply does
    // not reveal that it is there.
    EXPECT_EQ(call("/files/getFileInfo", {{"fid", id(mine)}}, other)["msg"], "文件不存在");
    EXPECT_EQ(
        call("/files/getFilesList", {{"parentId", id(folder)}, {"page", 1}, {"pageSize", 20}}, other)["msg"],
        "文件夹不存在");
    EXPECT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(mine)}}}, other)["msg"], "文件不存在");
    EXPECT_EQ(
        call("/files/updateFileName", {{"ID", id(mine)}, {"parentId", "-1"}, {"name", "x"}}, other)["msg"],
        "文件不存在");
    EXPECT_EQ(call("/files/getFileDirectUrl", {{"fid", id(mine)}}, other)["msg"], "文件不存在");
    // Searching from the root stays within the caller's own drive.
    EXPECT_TRUE(names(call("/files/getFilesList",
                           {{"parentId", "-1"}, {"page", 1}, {"pageSize", 20}, {"name", "mine"}}, other))
                    .empty());
}

TEST_F(FileRoutesTest, PreviewAndDirectLinksServeTheContentWithRanges) {
    signInDefault();
    std::string content;
    // The letters repeat after 26 bytes, so a range that starts one byte off does not match its
    // expected text.
    for (int i = 0; i < 100000; ++i)
        content += char('a' + i % 26);
    const auto clip = store().createFile(m_user, std::nullopt, "clip.mp4", content).id;

    const json info = call("/files/getFileInfo", {{"fid", id(clip)}});
    ASSERT_EQ(info["code"], 0);
    // The key under which the address arrives depends on the kind of file: a video has "video" and
    // no "image".
    ASSERT_TRUE(info["data"]["video"].is_string());
    EXPECT_FALSE(info["data"].contains("image"));
    const std::string address = info["data"]["video"];

    auto whole = get(address);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");

    // Both ends of a range are included: 70000 to 70009 is ten bytes. The total after the slash is
    // the size of the whole file.
    auto part = get(address, {{"Range", "bytes=70000-70009"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, content.substr(70000, 10));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 70000-70009/100000");

    // A range without a start counts from the end: the last five bytes.
    auto tail = get(address, {{"Range", "bytes=-5"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, content.substr(content.size() - 5));
    // A range without an end runs to the last byte, here ten bytes from 99990.
    auto open = get(address, {{"Range", "bytes=99990-"}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body, content.substr(99990));
    auto beyond = get(address, {{"Range", "bytes=99995-200000"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->body, content.substr(99995)) << "an end past the file is cut to it";
    // The start itself lies past the end, so there is nothing to cut down to and the answer is
    // 416.
    auto outside = get(address, {{"Range", "bytes=200000-200010"}});
    ASSERT_TRUE(outside) << httplib::to_string(outside.error());
    EXPECT_EQ(outside->status, 416);

    // An empty file is an empty answer.
    const auto empty = store().createFile(m_user, std::nullopt, "empty.txt", "").id;
    const json emptyLink = call("/files/getFileDirectUrl", {{"fid", id(empty)}});
    auto nothing =
        get(emptyLink["data"]["hosts"][0].get<std::string>() + emptyLink["data"]["url"].get<std::string>());
    ASSERT_TRUE(nothing);
    // An empty file has no bytes to range over but is still a normal 200.
    EXPECT_EQ(nothing->status, 200);
    EXPECT_TRUE(nothing->body.empty());

    // The direct link is marked and its address is the first host followed by the url.
    const json link = call("/files/getFileDirectUrl", {{"fid", id(clip)}});
    ASSERT_EQ(link["code"], 0);
    EXPECT_EQ(link["data"]["hosts"][0], m_server->origin());
    // The url is only the path of the address; the host comes from the separate hosts list.
    EXPECT_EQ(link["data"]["url"].get<std::string>().rfind("/dl/", 0), 0u);
    const json listed = list("-1", 1);
    // The mark is looked up in a new listing, as the request for the link is what sets it.
    for (const auto& r : listed["data"]["list"])
        if (r["name"] == "clip.mp4")
            EXPECT_EQ(r["isDirect"], 1);
    EXPECT_EQ(call("/directLink/createCacheTask", {{"fid", "-1"}, {"type", 1}})["code"], 0);

    // Links of deleted files stop working; made-up ones never did.
    store().trash(m_user, {clip});
    auto afterDelete = get(address);
    ASSERT_TRUE(afterDelete);
    EXPECT_EQ(afterDelete->status, 404);
    auto madeUp = m_http->Get("/dl/00000000000000000000000000000000/x");
    ASSERT_TRUE(madeUp);
    EXPECT_EQ(madeUp->status, 404);
}

TEST_F(FileRoutesTest, DownloadAddressServesTheFileItselfWithRanges) {
    signInDefault();
    std::string content(300000, '\0');
    // Steps through the values 0 to 250 in a cycle of 251, so the content includes zero bytes and
    // bytes that are not text, and a shifted range does not match.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) % 251);
    // The name has non-ASCII characters and spaces, so the address has to come encoded in a form
    // that a client can request unchanged.
    const auto file = store().createFile(m_user, std::nullopt, "名字 with space.bin", content).id;
    const auto folder = store().createFolder(m_user, std::nullopt, "box").id;

    const json answer = call("/files/downFilePc", {{"id", id(file)}});
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const std::string url = answer["data"]["url"];
    auto whole = get(url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content);
    // Tells a client that it may ask for ranges, which the next request does to resume at byte
    // 123456.
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    auto part = get(url, {{"Range", "bytes=123456-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, content.substr(123456));

    // Folders, unknown ids and other users' files have no address.
    for (const std::string& bad : {id(folder), std::string("999999"), std::string("x")})
        EXPECT_EQ(call("/files/downFilePc", {{"id", bad}})["code"], FileStore::kNotFound) << bad;
    // Another user gets the same code as for an unknown id.
    const std::string other = signIn("13900000078", "routes-pw-8");
    EXPECT_EQ(call("/files/downFilePc", {{"id", id(file)}}, other)["code"], FileStore::kNotFound);

    // The log stamps every request, in arrival order.
    const auto logged = m_server->requests();
    ASSERT_GE(logged.size(), 2u);
    // Neighbours may carry the same time, so the check allows equality and refuses only a step
    // backwards.
    for (std::size_t i = 1; i < logged.size(); ++i)
        EXPECT_LE(logged[i - 1].receivedAt, logged[i].receivedAt);
    EXPECT_GT(logged.back().receivedAt.time_since_epoch().count(), 0);
}

// Replaces the value of one query parameter of an address.
std::string withParam(std::string url, const std::string& name, const std::string& value) {
    // The parameter has to be present in the address. Its name is matched as text, so it must not
    // also be the tail of an earlier one.
    const auto at = url.find(name + "=");
    const auto start = at + name.size() + 1;
    // The value ends at the next "&" or, for the last parameter, at the end of the address.
    const auto end = url.find('&', start);
    return url.replace(start, (end == std::string::npos ? url.size() : end) - start, value);
}

TEST_F(FileRoutesTest, DownloadAddressesAreSignedAndRefusedWhenAltered) {
    signInDefault();
    const std::string content(5000, 'q');
    const auto file = store().createFile(m_user, std::nullopt, "a.bin", content).id;
    const auto other = store().createFile(m_user, std::nullopt, "b.bin", "other file").id;
    const json answer = call("/files/downFilePc", {{"id", id(file)}});
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const std::string url = answer["data"]["url"];
    ASSERT_NE(url.find("expires="), std::string::npos) << url;
    ASSERT_NE(url.find("signature="), std::string::npos) << url;
    // The direct-link token opens the file without an expiry check of this address, so it must not
    // appear in it.
    EXPECT_EQ(url.find(store().contentToken(m_user, file, false)), std::string::npos)
        << "a download address must not carry the file's direct-link token";
    // The unchanged address serves first, so that the refusals below can be put down to the
    // changes. It also shows that ranges work with a signed address.
    auto valid = get(url, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->status, 206);
    EXPECT_EQ(valid->body, content.substr(100, 100));

    // Cuts out the text between "expires=", which is 8 characters long, and the next "&". This
    // relies on another parameter following it.
    const std::string expires = url.substr(url.find("expires=") + 8, url.find('&', url.find("expires=")) - url.find("expires=") - 8);
    const std::string idPart = "/download/" + id(file) + "/";
    std::string otherEntry = url;
    // Swaps the id in the path and keeps the query, which gives an address that would be right for
    // b.bin except for its signature.
    otherEntry.replace(otherEntry.find(idPart), idPart.size(), "/download/" + id(other) + "/");
    std::string flipped = url;
    // Changes the last character of the signature: a "0" becomes "1" and anything else becomes
    // "0", so the result differs in each case.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    // Each row alters one part of the valid address. The later expiry adds 86400 seconds, one day,
    // and shows that the signature covers the time as well as the file.
    const struct {
        const char* what;
        std::string url;
    } altered[] = {
        {"signature changed", flipped},
        {"signature cut short", url.substr(0, url.size() - 1)},
        {"signature missing", url.substr(0, url.find("&signature="))},
        {"later expiry", withParam(url, "expires", std::to_string(std::stoll(expires) + 86400))},
        {"expiry not a number", withParam(url, "expires", "-1")},
        {"another file under the same signature", otherEntry},
    };
    for (const auto& c : altered) {
        auto refused = get(c.url);
        ASSERT_TRUE(refused) << c.what;
        // All alterations get the same status and text, so the answer does not tell which part was
        // wrong.
        EXPECT_EQ(refused->status, 403) << c.what;
        EXPECT_EQ(json::parse(refused->body, nullptr, false).value("msg", ""), "地址无效") << c.what;
    }
    // The name part is only for the downloader's file name.
    std::string renamed = url;
    // 6 is the length of "/a.bin". The signature does not cover the name, so the address keeps
    // working.
    renamed.replace(renamed.find("/a.bin"), 6, "/x.bin");
    auto stillValid = get(renamed);
    ASSERT_TRUE(stillValid);
    EXPECT_EQ(stillValid->status, 200);

    // A deleted file is gone also for addresses handed out before.
    store().trash(m_user, {file});
    // Now 404 and not 403: the signature still fits, but the file it names is in the recycle bin.
    auto deleted = get(url);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 404);
}

TEST_F(FileRoutesTest, DownloadAndPreviewAddressesExpire) {
    // SetUp has already started a server with the default options; it is stopped before one with a
    // lifetime of one second takes its place.
    m_server.reset();
    DevServerOptions options;
    options.downloadUrlLifetime = std::chrono::seconds(1);
    start(options);
    signInDefault();
    const auto clip = store().createFile(m_user, std::nullopt, "clip.mp4", "frames").id;
    const std::string download = call("/files/downFilePc", {{"id", id(clip)}})["data"]["url"];
    const std::string preview = call("/files/getFileInfo", {{"fid", id(clip)}})["data"]["video"];
    // Fetched at once, while both addresses are still within their second. Without this the
    // refusal later could have some other cause.
    for (const std::string& url : {download, preview}) {
        auto served = get(url);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->status, 200) << url;
    }
    // Reads the end time out of an address; if "expires" is the last parameter, the cut runs to
    // the end of the text.
    const auto expiresOf = [](const std::string& url) {
        const auto at = url.find("expires=") + 8;
        return std::stoll(url.substr(at, url.find('&', at) - at));
    };
    // The two addresses were made one after the other and may end in different seconds, so the
    // wait goes by the later one.
    const auto latest = std::max(expiresOf(download), expiresOf(preview));
    // Waits for the clock to be strictly past that second, since during the second itself an
    // address may still be valid.
    ASSERT_TRUE(zelvo::test::waitUntil([&] { return std::int64_t(std::time(nullptr)) > latest; }, 10000));
    for (const std::string& url : {download, preview}) {
        auto refused = get(url);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << url;
        // The text differs from the one for an altered address, so a client can tell that asking
        // for a new address will help.
        EXPECT_EQ(json::parse(refused->body, nullptr, false).value("msg", ""), "地址已过期") << url;
    }
    // A new address serves again.
    auto fresh = get(call("/files/downFilePc", {{"id", id(clip)}})["data"]["url"].get<std::string>());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(fresh->body, "frames");
}

TEST_F(FileRoutesTest, RefreshingDirectLinksRevokesTheOldOnes) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "F").id;
    // Three owners of links: a file inside the folder, one outside it and one of another user.
    // Each refresh below must reach some of them and spare the others.
    const auto inside = store().createFile(m_user, folder, "in.txt", "inside").id;
    const auto outside = store().createFile(m_user, std::nullopt, "out.txt", "outside").id;
    const std::string otherToken = signIn("13900000079", "routes-pw-9");
    const auto otherUser = *m_server->userId("13900000079");
    const auto foreign = store().createFile(otherUser, std::nullopt, "theirs.txt", "theirs").id;
    // Asks for a file's direct link and joins the first host and the url to a full address.
    const auto linkOf = [&](std::int64_t file, const std::string& token) {
        const json link = call("/files/getFileDirectUrl", {{"fid", id(file)}}, token);
        return link["data"]["hosts"][0].get<std::string>() + link["data"]["url"].get<std::string>();
    };
    // -1 means that no response came, which matches none of the expected statuses.
    const auto status = [&](const std::string& url) {
        auto res = get(url);
        return res ? res->status : -1;
    };
    const std::string inLink = linkOf(inside, m_token);
    const std::string outLink = linkOf(outside, m_token);
    const std::string foreignLink = linkOf(foreign, otherToken);
    // A signed download address for the same file as outLink, kept to compare the two kinds after
    // the refresh.
    const std::string download = call("/files/downFilePc", {{"id", id(outside)}})["data"]["url"];
    for (const auto& url : {inLink, outLink, foreignLink, download})
        ASSERT_EQ(status(url), 200) << url;

    // A folder's refresh revokes the links below it only.
    ASSERT_EQ(call("/directLink/createCacheTask", {{"fid", id(folder)}, {"type", 1}})["code"], 0);
    // The file itself still exists; it is its link that no longer works.
    EXPECT_EQ(status(inLink), 404);
    EXPECT_EQ(status(outLink), 200);

    // The whole drive's: every link of this user, none of another's; a download address is no
    // direct link and keeps serving.
    ASSERT_EQ(call("/directLink/createCacheTask", {{"fid", "-1"}, {"type", 1}})["code"], 0);
    EXPECT_EQ(status(outLink), 404);
    EXPECT_EQ(status(foreignLink), 200);
    EXPECT_EQ(status(download), 200);

    // Asked for again, a file has a new link that serves.
    const std::string renewed = linkOf(outside, m_token);
    // Asking again does not revive the old link, which would undo the refresh for whoever still
    // holds it.
    EXPECT_NE(renewed, outLink);
    auto served = get(renewed);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "outside");
}

TEST_F(FileRoutesTest, TheDemoTreeHasEveryCategoryThreePagesAndThumbnails) {
    m_server.reset();
    DevServerOptions options;
    options.demo = true;
    start(options);
    // The demo option creates this account itself, so signIn must not create it a second time.
    m_token = signIn(kDemoPhone, kDemoPassword, false);

    const json root = list("-1", 1, 100);
    ASSERT_EQ(root["code"], 0);
    std::string batch;
    // The folder is looked up by name because its id is given out when the demo tree is built.
    for (const auto& r : root["data"]["list"])
        if (r["name"] == "批量文件")
            batch = r["ID"];
    ASSERT_FALSE(batch.empty());
    // 45 files: two full pages of 20 and a third with 5.
    EXPECT_EQ(names(list(batch, 1)).size(), 20u);
    EXPECT_EQ(names(list(batch, 2)).size(), 20u);
    EXPECT_EQ(names(list(batch, 3)).size(), 5u);

    // Every category, nested folders, and thumbnails that are real PNG images.
    std::set<int> categories;
    int thumbnails = 0;
    // Searching for "." from the root reaches all names that contain a dot, at any depth.
    const json found = list("-1", 1, 1000, ".");
    // A full page of 1000 could mean that the listing was cut, and the counts below would then
    // cover just a part.
    ASSERT_LT(found["data"]["list"].size(), 1000u);
    for (const auto& r : found["data"]["list"]) {
        categories.insert(r["category"].get<int>());
        if (r["thumbnail"].is_string()) {
            ++thumbnails;
            const auto image = get(r["thumbnail"]);
            ASSERT_TRUE(image);
            // A PNG file starts with this signature of eight bytes. The length is given explicitly
            // so that exactly eight are compared.
            EXPECT_EQ(image->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        }
    }
    for (int category : {1, 2, 3, 4, 5})
        EXPECT_TRUE(categories.count(category)) << category;
    EXPECT_GE(thumbnails, 5);
    const json nested = list("-1", 1, 20, "第四季度");
    ASSERT_EQ(names(nested), std::vector<std::string>{"第四季度"});
    // A parent other than the root shows that the folder is nested.
    EXPECT_NE(nested["data"]["list"][0]["parentId"], "-1");

    const json noExtension = list("-1", 1, 20, "README");
    ASSERT_EQ(names(noExtension).size(), 1u);
    // A name without an extension falls into category 9.
    EXPECT_EQ(noExtension["data"]["list"][0]["category"], 9);

    // The demo WAV is a playable file.
    const json music = list("-1", 1, 20, "晨曲");
    const json info = call("/files/getFileInfo", {{"fid", music["data"]["list"][0]["ID"]}});
    const auto wav = get(info["data"]["audio"]);
    ASSERT_TRUE(wav);
    // A WAV file starts with "RIFF", followed by four bytes of size, which are skipped, and then
    // "WAVE" from byte 8.
    EXPECT_EQ(wav->body.substr(0, 4), "RIFF");
    EXPECT_EQ(wav->body.substr(8, 4), "WAVE");
}

// ---------------------------------------------------------------------------------------------
// Recycle bin

TEST_F(FileRoutesTest, RecycleBinListsDeletionsNewestFirstInPages) {
    signInDefault();
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(id(store().createFile(m_user, std::nullopt, "f" + std::to_string(i) + ".txt", "x").id));
    for (const auto& one : ids) // one at a time, so that the order of deletion is known
        ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {one}}})["code"], 0);

    // 25 deletions at 20 a page leave 5 for the second page, while total gives the full count on
    // the first.
    const auto first = call("/files/getRecycleBinList", {{"page", 1}, {"pageSize", 20}});
    ASSERT_EQ(first["code"], 0) << first.dump();
    ASSERT_EQ(first["data"]["list"].size(), 20u);
    EXPECT_EQ(first["data"]["total"], 25);
    const auto second = call("/files/getRecycleBinList", {{"page", 2}, {"pageSize", 20}});
    ASSERT_EQ(second["data"]["list"].size(), 5u);
    // Same second deletions tie on the time; the later id comes first then.
    EXPECT_EQ(first["data"]["list"][0]["ID"], ids.back());
    // The fifth row of page 2 is the 25th overall, the file that was deleted first.
    EXPECT_EQ(second["data"]["list"][4]["ID"], ids.front());
    const auto record = first["data"]["list"][0];
    for (const char* key : {"ID", "name", "type", "size", "category", "CreatedAt", "parentId"})
        EXPECT_TRUE(record.contains(key)) << key;

    // Page 0 and a missing page size are both refused; there is no default for either.
    EXPECT_EQ(call("/files/getRecycleBinList", {{"page", 0}, {"pageSize", 20}})["code"], FileStore::kInvalid);
    EXPECT_EQ(call("/files/getRecycleBinList", {{"page", 1}})["code"], FileStore::kInvalid);
}

TEST_F(FileRoutesTest, RestorePutsEntriesBackWhereTheyWereOrIntoTheRoot) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "docs").id;
    const auto inFolder = store().createFile(m_user, folder, "a.txt", "a").id;
    const auto orphan = store().createFile(m_user, folder, "b.txt", "b").id;
    const auto clash = store().createFile(m_user, std::nullopt, "c.txt", "c").id;
    // The three files are deleted before their folder, so each has its own entry in the bin. With
    // the folder deleted next, the bin holds four.
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(inFolder), id(orphan), id(clash)}}})["code"], 0);
    // The folder of b.txt goes too (with nothing else inside but what is already in the bin).
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(folder)}}})["code"], 0);
    // Takes the name c.txt in the root while the old c.txt is in the bin, which forces a new name
    // on its return.
    store().createFile(m_user, std::nullopt, "c.txt", "new c");

    // An id that is not in the bin refuses the whole request.
    EXPECT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(clash), "424242"}}})["code"],
              FileStore::kNotFound);
    // Still four: the valid id in the refused request was not restored either.
    EXPECT_EQ(store().trashedCount(m_user), 4);

    ASSERT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(orphan), id(clash)}}})["code"], 0);
    EXPECT_EQ(names(list("-1", 1)), (std::vector<std::string>{"b.txt", "c(1).txt", "c.txt"}))
        << "the folder is in the bin, so b.txt lands in the root; a taken name gets a free one";

    // The folder and a file that was trashed separately come back in one request. a.txt goes into
    // the folder because that is no longer in the bin.
    ASSERT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(folder), id(inFolder)}}})["code"], 0);
    EXPECT_EQ(names(list(id(folder), 1)), std::vector<std::string>{"a.txt"})
        << "restored together, the file goes back into its restored folder";
    EXPECT_EQ(store().trashedCount(m_user), 0);
}

TEST_F(FileRoutesTest, PurgeRemovesTheSubtreeAndContentNoOtherEntryUses) {
    signInDefault();
    const auto folder = store().createFolder(m_user, std::nullopt, "F").id;
    const auto inside = store().createFile(m_user, folder, "inside.txt", "inside").id;
    const auto ownBin = store().createFile(m_user, folder, "own.txt", "own").id;
    const auto copied = store().createFile(m_user, std::nullopt, "shared.txt", "shared").id;
    // The copy in the folder shares its stored content with shared.txt, so removing the copy must
    // leave the content in place.
    ASSERT_EQ(call("/files/copyFiles", {{"ids", {id(copied)}}, {"parentId", id(folder)}})["code"], 0);
    // Counted after the copy and before any deletion, so that the difference below comes from the
    // purge alone.
    const std::size_t filesBefore = store().contentFileCount();

    // Deleted on its own before the folder, own.txt gets its own entry in the bin and is not part
    // of the folder's subtree when that is purged.
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(ownBin)}}})["code"], 0);
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(folder)}}})["code"], 0);
    ASSERT_EQ(call("/files/deleteRecycleBinByIds", {{"ids", {id(folder)}}})["code"], 0);

    EXPECT_EQ(store().contentFileCount(), filesBefore - 1)
        << "inside.txt's content is gone; the copy's content stays with shared.txt";
    EXPECT_EQ(store().trashedCount(m_user), 1) << "own.txt sat in the bin on its own and stays there";
    // Purging the folder also removed the entry inside it, and a purged folder cannot be restored.
    EXPECT_EQ(call("/files/getFileInfo", {{"fid", id(inside)}})["code"], FileStore::kNotFound);
    EXPECT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(folder)}}})["code"], FileStore::kNotFound);

    // Its content has survived the purge as well, since its entry in the bin still uses it.
    ASSERT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(ownBin)}}})["code"], 0);
    EXPECT_EQ(names(list("-1", 1)), (std::vector<std::string>{"own.txt", "shared.txt"}))
        << "its folder is gone for good: it comes back into the root";
}

TEST_F(FileRoutesTest, TheRecycleBinOfOneUserIsNotAnothers) {
    signInDefault();
    const auto mine = store().createFile(m_user, std::nullopt, "mine.txt", "x").id;
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(mine)}}})["code"], 0);
    const std::string other = signIn("13900000078", "routes-pw-8");
    EXPECT_TRUE(
        call("/files/getRecycleBinList", {{"page", 1}, {"pageSize", 20}}, other)["data"]["list"].empty());
    // Another user can neither restore nor purge the entry; both requests answer as if the id did
    // not exist.
    EXPECT_EQ(call("/files/recycleRecycleBinByIds", {{"ids", {id(mine)}}}, other)["code"],
              FileStore::kNotFound);
    EXPECT_EQ(call("/files/deleteRecycleBinByIds", {{"ids", {id(mine)}}}, other)["code"],
              FileStore::kNotFound);
    // The entry is still in its owner's bin after both attempts.
    EXPECT_EQ(store().trashedCount(m_user), 1);
}

// ---------------------------------------------------------------------------------------------
// Shares

TEST_F(FileRoutesTest, CreateShareChecksItsFieldsAndHandsOutAnAddress) {
    signInDefault();
    const auto f = id(store().createFile(m_user, std::nullopt, "f.txt", "x").id);
    // A request that is accepted as it stands. The rows below replace one or two of its fields, so
    // a refusal comes from those fields.
    const auto good =
        json{{"expireTime", 7}, {"isPass", 2}, {"name", "f.txt"}, {"sharePass", "abcd"}, {"fileIds", {f}}};
    const auto created = call("/files/createShare", good);
    ASSERT_EQ(created["code"], 0) << created.dump();
    const std::string url = created["data"]["shareUrls"][0];
    EXPECT_EQ(url.rfind(m_server->origin() + "/s/", 0), 0u) << url;

    // The fields to replace in the good request and the code expected for the result.
    struct Case {
        const char* what;
        json change;
        int code;
    };
    // Accepted are codes of 4 to 10 characters, the choices 0 to 2 and whole numbers of days from
    // 1 to 999, where 999 means permanent. 4294967297 is 2^32 + 1, and the value past 64 bits is
    // 2^64 - 1, too large for a signed 64-bit number. Fractions, booleans, null and text are not
    // converted to a number of days.
    const std::vector<Case> refused{
        {"code of 3 characters", {{"sharePass", "abc"}}, FileStore::kInvalid},
        {"code of 11 characters", {{"sharePass", "abcdefghijk"}}, FileStore::kInvalid},
        {"random code missing", {{"isPass", 1}, {"sharePass", ""}}, FileStore::kInvalid},
        {"unknown code choice", {{"isPass", 3}}, FileStore::kInvalid},
        {"no expiry", {{"expireTime", 0}}, FileStore::kInvalid},
        {"negative expiry", {{"expireTime", -1}}, FileStore::kInvalid},
        {"expiry past permanent", {{"expireTime", 1000}}, FileStore::kInvalid},
        // Narrowed to 32 bits these would read as 1 day.
        {"huge negative expiry", {{"expireTime", -4294967295LL}}, FileStore::kInvalid},
        {"huge positive expiry", {{"expireTime", 4294967297LL}}, FileStore::kInvalid},
        {"expiry past 64 bits", {{"expireTime", 18446744073709551615ULL}}, FileStore::kInvalid},
        {"fractional expiry", {{"expireTime", 7.5}}, FileStore::kInvalid},
        {"expiry as boolean", {{"expireTime", true}}, FileStore::kInvalid},
        {"expiry as null", {{"expireTime", nullptr}}, FileStore::kInvalid},
        {"no entries", {{"fileIds", json::array()}}, FileStore::kInvalid},
        {"unknown entry", {{"fileIds", {f, "424242"}}}, FileStore::kNotFound},
        {"expiry as text", {{"expireTime", "7"}}, FileStore::kInvalid},
    };
    for (const auto& c : refused) {
        json body = good;
        // update() overwrites the named keys and leaves the others as they are in the good
        // request.
        body.update(c.change);
        EXPECT_EQ(call("/files/createShare", body)["code"], c.code) << c.what;
    }
    // Without a code the text sent is ignored; 10 characters (CJK counts as one each) are fine.
    json none = good;
    none.update({{"isPass", 0}, {"sharePass", ""}});
    EXPECT_EQ(call("/files/createShare", none)["code"], 0);
    json ten = good;
    // Ten characters but 30 bytes in UTF-8, so a limit counted in bytes would refuse it.
    ten.update({{"sharePass", "提取码提取码提取码码"}});
    EXPECT_EQ(call("/files/createShare", ten)["code"], 0);
    // The bounds themselves are accepted.
    for (const int days : {1, 999}) {
        json bound = good;
        bound["expireTime"] = days;
        EXPECT_EQ(call("/files/createShare", bound)["code"], 0) << days;
    }
    // One from the good request, one without a code, one with ten characters and two at the
    // bounds. None of the refused requests left a share behind.
    EXPECT_EQ(m_server->shares().list(m_user, 1, 20).total, 5);
}

TEST_F(FileRoutesTest, ShareListReportsStatusExpiryAndPages) {
    signInDefault();
    const auto f = store().createFile(m_user, std::nullopt, "f.txt", "x").id;
    const auto g = store().createFile(m_user, std::nullopt, "g.txt", "x").id;
    auto& shares = m_server->shares();
    // Created directly in the share store: 999 days is permanent, the 1 says that there is a code,
    // and "Ab12" is that code.
    const auto permanent = shares.create(m_user, "f.txt", {f}, 999, 1, "Ab12");
    const auto week = shares.create(m_user, "g.txt", {g}, 7, 0, "ignored");
    const auto reviewed = shares.create(m_user, "f.txt", {f}, 1, 0, "");
    // Sets the status by hand, because no request in this test would lead to it.
    shares.setStatus(reviewed.id, 3);
    // Deleting g.txt after it was shared is what turns the status of the second share into 2.
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(g)}}})["code"], 0);

    const auto answer = call("/shares/getShareList", {{"page", 1}, {"pageSize", 20}});
    ASSERT_EQ(answer["code"], 0) << answer.dump();
    const auto& list = answer["data"]["list"];
    ASSERT_EQ(list.size(), 3u);
    // The list runs against the order of creation: reviewed, then week, then permanent.
    EXPECT_EQ(list[0]["ID"], id(reviewed.id)) << "newest first";
    EXPECT_EQ(list[0]["status"], 3);
    EXPECT_EQ(list[1]["status"], 2) << "g.txt was deleted";
    EXPECT_EQ(list[1]["sharePass"], "") << "a share without code keeps none";
    EXPECT_EQ(list[2]["status"], 1);
    EXPECT_EQ(list[2]["sharePass"], "Ab12");
    EXPECT_EQ(list[2]["isPass"], 1);
    EXPECT_EQ(list[2]["expireTime"], 999);
    // The date starts with a four-digit year, so comparing it as text with "2100" compares the
    // years.
    EXPECT_GT(list[2]["expiredAt"].get<std::string>(), "2100") << "a permanent share is decades away";
    for (const char* key :
         {"name", "CreatedAt", "shareCode", "shareUrls", "sharePreviews", "shareTransfers", "shareDowns"})
        EXPECT_TRUE(list[2].contains(key)) << key;

    // Together with the three above this makes 23 shares, so page 1 is full and page 2 holds 3.
    for (int i = 0; i < 20; ++i)
        shares.create(m_user, "more", {f}, 30, 0, "");
    EXPECT_EQ(call("/shares/getShareList", {{"page", 1}, {"pageSize", 20}})["data"]["list"].size(), 20u);
    EXPECT_EQ(call("/shares/getShareList", {{"page", 2}, {"pageSize", 20}})["data"]["list"].size(), 3u);
    EXPECT_EQ(call("/shares/getShareList", {{"page", 1}})["code"], FileStore::kInvalid);
}

TEST_F(FileRoutesTest, CancellingAndClearingShares) {
    signInDefault();
    const auto f = store().createFile(m_user, std::nullopt, "f.txt", "x").id;
    const auto g = store().createFile(m_user, std::nullopt, "g.txt", "x").id;
    auto& shares = m_server->shares();
    const auto a = shares.create(m_user, "a", {f}, 7, 0, "").id;
    const auto b = shares.create(m_user, "b", {f}, 7, 0, "").id;
    const auto c = shares.create(m_user, "c", {f}, 7, 0, "").id;
    const auto expired = shares.create(m_user, "expired", {f}, 1, 0, "").id;
    const auto deleted = shares.create(m_user, "deleted", {g}, 7, 0, "").id;
    const auto refused = shares.create(m_user, "refused", {f}, 7, 0, "").id;
    // Moves the end of the share into the past, so the test need not wait a day for it to expire.
    shares.setExpiredAt(expired, "2001-01-01T00:00:00Z");
    shares.setStatus(refused, 3);
    ASSERT_EQ(call("/files/deleteFilesByIds", {{"ids", {id(g)}}})["code"], 0);

    const std::string other = signIn("13900000078", "routes-pw-8");
    // The share exists but belongs to the first user, so the second gets the code for an unknown
    // id.
    EXPECT_EQ(call("/shares/deleteShareById", {{"id", id(a)}}, other)["code"], FileStore::kNotFound);
    EXPECT_EQ(call("/shares/deleteShareByIds", {{"ids", {id(a), "424242"}}})["code"], FileStore::kNotFound);
    EXPECT_TRUE(shares.find(m_user, a)) << "an unknown id refuses the whole request";
    // The id is sent as a number where a string is expected, which makes the request invalid
    // before any lookup.
    EXPECT_EQ(call("/shares/deleteShareById", {{"id", 5}})["code"], FileStore::kInvalid);

    ASSERT_EQ(call("/shares/deleteShareByIds", {{"ids", {id(a), id(b)}}})["code"], 0);
    ASSERT_EQ(call("/shares/deleteShareById", {{"id", id(c)}})["code"], 0);
    // True if even one of the three were still found, so all of them have to be gone.
    EXPECT_FALSE(shares.find(m_user, a) || shares.find(m_user, b) || shares.find(m_user, c));

    // A valid share of the caller, which clearing must leave alone.
    const auto keep = shares.create(m_user, "keep", {f}, 30, 0, "").id;
    // An expired share of another user: it would be cleared if the request looked at the expiry
    // and not at the owner.
    const auto theirs = shares.create(
        *m_server->userId("13900000078"), "theirs",
        {store().createFile(*m_server->userId("13900000078"), std::nullopt, "t", "x").id}, 1, 0, "");
    shares.setExpiredAt(theirs.id, "2001-01-01T00:00:00Z");
    // Removes three kinds of share at once: past its end, with its file deleted, and with status
    // 3.
    ASSERT_EQ(call("/shares/clearInvalidShares", json::object())["code"], 0);
    EXPECT_FALSE(shares.find(m_user, expired));
    EXPECT_FALSE(shares.find(m_user, deleted));
    EXPECT_FALSE(shares.find(m_user, refused));
    EXPECT_TRUE(shares.find(m_user, keep));
    EXPECT_TRUE(shares.find(*m_server->userId("13900000078"), theirs.id)) << "only the caller's shares";
}

} // namespace
} // namespace zelvo::dev
