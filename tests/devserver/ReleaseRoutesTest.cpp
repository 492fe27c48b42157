// The release CDN and the website beside the service: files below <data>/cdn/, nothing outside it.
#include "DevServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zelvo::dev {
namespace {

namespace fs = std::filesystem;

// Each test runs its own dev server and speaks to it over real HTTP on the loopback port. Content
// is put in place either through publishRelease or straight into the data folder; the tests then
// fetch paths and check status, headers, body and the request log. SetUp must start the server
// before the test body runs, because get() asks it for its port. get() makes a new client for each
// call, so no connection is reused between its requests.
class ReleaseRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", server.port());
        return client.Get(path);
    }

    DevServer server{DevServerOptions{.printSmsCodes = false}};
};

TEST_F(ReleaseRoutesTest, APublishedReleaseServesItsManifestAndInstaller) {
    server.publishRelease("linux", "2.2.0-beta", "说明", "installer-bytes");
    const auto manifest = get("/cdn/client/linux/version.json");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    // The installer's MD5, upper-cased, under the manifest's "Sha256" key.
    EXPECT_EQ(manifest->body,
              R"({"Version":"2.2.0-beta","Sha256":"764C8BA1862FAACD1FC1031BB2B5A107","Content":"说明"})");
    // Compares the start of the value only, so a charset parameter after the type is accepted.
    EXPECT_EQ(manifest->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    const auto file = get("/cdn/client/linux/2.2.0-beta/zelvodisk_2.2.0-beta_installer.deb");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "installer-bytes");

    // The optional fifth argument takes the place of the computed digest: the manifest carries abc
    // as given. The platform also decides the installer's file ending, .deb for linux and .exe for
    // windows.
    server.publishRelease("windows", "2.2.0", "说明", "exe", std::string("abc"));
    const auto windows = get("/cdn/client/windows/version.json");
    ASSERT_TRUE(windows);
    EXPECT_NE(windows->body.find(R"("Sha256":"abc")"), std::string::npos);
    EXPECT_EQ(get("/cdn/client/windows/2.2.0/zelvodisk_2.2.0_installer.exe")->body, "exe");
}

TEST_F(ReleaseRoutesTest, NothingOutsideTheCdnFolderIsServed) {
    const fs::path cdn = server.cdnDir();
    fs::create_directories(cdn / "client");
    std::ofstream(fs::path(server.dataDir()) / "secret.txt") << "not for the CDN";
    // Both links reach secret.txt with no .. in the URL, so a check of the request path's text
    // alone would let them through; the target has to be resolved first.
    fs::create_symlink(fs::path(server.dataDir()) / "secret.txt", cdn / "client" / "link.txt");
    fs::create_directory_symlink(server.dataDir(), cdn / "client" / "up");
    const char* paths[] = {
        "/cdn/../secret.txt",
        "/cdn/client/../../secret.txt",
        "/cdn/%2e%2e/secret.txt",
        "/cdn/client/%2E%2E/%2E%2E/secret.txt",
        "/cdn/client/link.txt",
        "/cdn/client/up/secret.txt",
        "/cdn//etc/passwd",
        "/cdn/client/mac/version.json", // nothing published
        "/cdn/client",                  // a folder
        "/cdn/",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const auto answer = get(path);
        ASSERT_TRUE(answer);
        // 404 from the CDN, or 400 where the HTTP library already refuses the path itself.
        EXPECT_TRUE(answer->status == 404 || answer->status == 400) << answer->status;
        EXPECT_EQ(answer->body.find("not for the CDN"), std::string::npos);
        // Text found in /etc/passwd, which /cdn//etc/passwd would reach if the rest of the path
        // were joined as an absolute one: std::filesystem drops the left side in that case.
        EXPECT_EQ(answer->body.find("root:"), std::string::npos);
    }
}

TEST_F(ReleaseRoutesTest, FaultsAndTheRequestLogSeeTheCdn) {
    server.publishRelease("linux", "2.2.0", "说明", std::string(1000, 'x'));
    server.injectFault("/cdn/client/linux/2.2.0/zelvodisk_2.2.0_installer.deb",
                       {.truncateAfter = 10, .times = 1});
    httplib::Client client("127.0.0.1", server.port());
    const auto cut = client.Get("/cdn/client/linux/2.2.0/zelvodisk_2.2.0_installer.deb");
    // A body cut after 10 of 1000 bytes may surface as a failed request or as a short body; either
    // one passes.
    EXPECT_TRUE(!cut || cut->body.size() < 1000) << "the body was cut short";
    server.injectFault("/cdn/client/linux/version.json", {.status = 503, .times = 1});
    EXPECT_EQ(get("/cdn/client/linux/version.json")->status, 503);
    EXPECT_EQ(get("/cdn/client/linux/version.json")->status, 200);
    int logged = 0;
    for (const auto& request : server.requests())
        logged += request.path.rfind("/cdn/", 0) == 0 ? 1 : 0;
    // The cut installer, the 503 and the manifest fetched after it: requests answered by a fault
    // are logged too.
    EXPECT_EQ(logged, 3);
}

TEST_F(ReleaseRoutesTest, TheWebsiteHasADownloadCentre) {
    const auto page = get("/site/downloadCenter");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_NE(page->body.find("下载中心"), std::string::npos);
}

} // namespace
} // namespace zelvo::dev
