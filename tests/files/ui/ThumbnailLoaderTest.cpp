/*
 * Fetches thumbnails from the dev server through a ThumbnailLoader and checks the reported state,
 * the scaled picture and how many requests reached the server. The first request() for an address
 * starts the load, and the tests poll it until it leaves Loading before they rely on the outcome.
 * Loaders given the same folder share what is stored on disk, which lets a second one work without
 * the network. The last test looks at the same states through rowimage::of(), which picks the
 * picture a list row paints.
 */
#include "../FilesTestFixture.h"

#include "widgets/RowImage.h"
#include "widgets/ThumbnailLoader.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

namespace zelvo {
namespace {

using test::waitUntil;

class ThumbnailLoaderTest : public test::FilesFixture {
protected:
    // The thumbnail address the listing hands out for a new image file.
    QString thumbnailOf(const std::string& name) {
        // The 4:3 shape makes the fitted size predictable, and the plain red lets one pixel prove
        // that this picture was drawn.
        const QByteArray png = test::plainPng(QSize(16, 12), Qt::red);
        store().createFile(m_userId, std::nullopt, name, "content", png.toStdString());
        // Only the first 20 entries are searched, so the new file has to be among them. The
        // listing must succeed, as its data is read without a check.
        const ApiResult result = test::await(m_service->getFilesList(QStringLiteral("-1"), 1, 20));
        for (const auto& record : (*result.data)["list"])
            if (record.value("name", "") == name)
                return QString::fromStdString(record["thumbnail"].get<std::string>());
        // An empty address means the file was not listed; callers assert against it.
        return {};
    }

    // Polls with request() itself, so the first round also starts the load. It returns true for
    // Failed as well as Ready, and callers must check which one it was.
    bool waitDone(ThumbnailLoader& loader, const QString& url) {
        return waitUntil([&] { return loader.request(url) != ThumbnailLoader::State::Loading; });
    }
};

// Thumbnails come over the network once; a later loader finds them in the disk cache.
TEST_F(ThumbnailLoaderTest, LoadsOnceThenServesFromTheDiskCache) {
    const QString url = thumbnailOf("photo.png");
    ASSERT_FALSE(url.isEmpty());
    const QString dir = m_temp.filePath(QStringLiteral("thumbs"));
    {
        // The inner scope destroys this loader before the next one is made, so only the files in
        // dir can carry the picture over.
        ThumbnailLoader loader(nullptr, dir);
        EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Loading);
        ASSERT_TRUE(waitDone(loader, url));
        EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Ready);
        // Fitting 16x12 into a box of 32 doubles both sides: 32x24.
        EXPECT_EQ(loader.pixmap(url, 32).size(), QSize(32, 24)); // fitted, aspect kept
    }
    const auto asked = [&] {
        int n = 0;
        // rfind with position 0 matches only at the start of the path, so this counts paths that
        // begin with /thumb/.
        for (const auto& request : m_server->requests())
            n += request.path.rfind("/thumb/", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(asked(), 1);
    ThumbnailLoader again(nullptr, dir);
    ASSERT_TRUE(waitDone(again, url));
    EXPECT_EQ(again.request(url), ThumbnailLoader::State::Ready);
    // The count is still 1 after a second loader became Ready, so its picture came from the disk.
    EXPECT_EQ(asked(), 1);
}

TEST_F(ThumbnailLoaderTest, AnUnknownAddressFails) {
    ThumbnailLoader loader(nullptr, m_temp.filePath(QStringLiteral("thumbs")));
    const QString url = origin() + QStringLiteral("/thumb/") + QString(32, QLatin1Char('0'));
    ASSERT_TRUE(waitDone(loader, url));
    // Asking again after a failure reports Failed and does not go back to Loading.
    EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Failed);
    EXPECT_TRUE(loader.pixmap(url, 32).isNull());
}

// What a row shows for each state of its thumbnail: the lists with placeholders (browser, bin,
// downloads) and the one where the type icon stands in (uploads).
TEST_F(ThumbnailLoaderTest, ARowShowsTheThumbnailOnceLoadedAndItsStandInsMeanwhile) {
    const QString good = thumbnailOf("photo.png");
    const QString bad = origin() + QStringLiteral("/thumb/") + QString(32, QLatin1Char('0'));
    ASSERT_FALSE(good.isEmpty());
    ThumbnailLoader loader(nullptr, m_temp.filePath(QStringLiteral("thumbs")));
    const QString asset = QStringLiteral("assets/images/img.png");
    using rowimage::WhileMissing;
    // Compared as QImage, since its == compares the pixels and QPixmap offers no such comparison.
    const auto shown = [&](const QString& url, WhileMissing mode, ThumbnailLoader* from) {
        return rowimage::of(url, asset, from, 1.0, mode).toImage();
    };
    const QImage icon = rowimage::asset(asset, 1.0).toImage();
    const QImage arc = rowimage::placeholder(1.0, false).toImage();
    const QImage broken = rowimage::placeholder(1.0, true).toImage();
    ASSERT_FALSE(icon.isNull());
    // If the two placeholders looked the same, the loading and failed stages below could not be
    // told apart.
    ASSERT_NE(arc, broken);

    struct Stage {
        const char* what;
        QString url;
        WhileMissing mode;
        ThumbnailLoader* from;
        QImage expected; // null: the loaded picture
    };
    const Stage whileLoading[] = {
        {"no address", QString(), WhileMissing::Placeholder, &loader, icon},
        {"no loader", good, WhileMissing::Placeholder, nullptr, icon},
        {"loading, browser", good, WhileMissing::Placeholder, &loader, arc},
        {"loading, uploads", good, WhileMissing::Asset, &loader, icon},
        {"loading, bad, uploads", bad, WhileMissing::Asset, &loader, icon},
    };
    // Painting a row is what starts the load. This loop never waits for events, so the answers
    // have no chance to arrive between two stages.
    for (const Stage& s : whileLoading)
        EXPECT_EQ(shown(s.url, s.mode, s.from), s.expected) << s.what;

    ASSERT_TRUE(waitDone(loader, good));
    ASSERT_TRUE(waitDone(loader, bad));
    const Stage afterwards[] = {
        {"failed, browser", bad, WhileMissing::Placeholder, &loader, broken},
        {"failed, uploads", bad, WhileMissing::Asset, &loader, icon},
        {"loaded, browser", good, WhileMissing::Placeholder, &loader, {}},
        {"loaded, uploads", good, WhileMissing::Asset, &loader, {}},
    };
    for (const Stage& s : afterwards) {
        const QImage image = shown(s.url, s.mode, s.from);
        if (!s.expected.isNull()) {
            EXPECT_EQ(image, s.expected) << s.what;
            continue;
        }
        // The same doubling of 16x12 as above; the pixel checked next is the centre of the result.
        EXPECT_EQ(image.size(), QSize(32, 24)) << s.what;
        EXPECT_EQ(image.pixelColor(16, 12).rgb(), QColor(Qt::red).rgb()) << s.what;
    }
    // However often rows are painted, each address was asked for once.
    int badAsked = 0;
    for (const auto& request : m_server->requests())
        badAsked += request.path.rfind("/thumb/0000", 0) == 0 ? 1 : 0;
    // The failed address was painted several times and polled by waitDone() as well, yet a failure
    // does not lead to another request.
    EXPECT_EQ(badAsked, 1);
}

} // namespace
} // namespace zelvo
