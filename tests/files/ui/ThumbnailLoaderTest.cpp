#include "../FilesTestFixture.h"

#include "files/ui/ThumbnailLoader.h"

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
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        store().createFile(m_userId, std::nullopt, name, "content", png.toStdString());
        const ApiResult result = test::await(m_service->getFilesList(QStringLiteral("-1"), 1, 20));
        for (const auto& record : (*result.data)["list"])
            if (record.value("name", "") == name)
                return QString::fromStdString(record["thumbnail"].get<std::string>());
        return {};
    }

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
        ThumbnailLoader loader(nullptr, dir);
        EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Loading);
        ASSERT_TRUE(waitDone(loader, url));
        EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Ready);
        EXPECT_EQ(loader.pixmap(url, 32).size(), QSize(32, 24)); // fitted, aspect kept
    }
    const auto asked = [&] {
        int n = 0;
        for (const auto& request : m_server->requests())
            n += request.path.rfind("/thumb/", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(asked(), 1);
    ThumbnailLoader again(nullptr, dir);
    ASSERT_TRUE(waitDone(again, url));
    EXPECT_EQ(again.request(url), ThumbnailLoader::State::Ready);
    EXPECT_EQ(asked(), 1);
}

TEST_F(ThumbnailLoaderTest, AnUnknownAddressFails) {
    ThumbnailLoader loader(nullptr, m_temp.filePath(QStringLiteral("thumbs")));
    const QString url = origin() + QStringLiteral("/thumb/") + QString(32, QLatin1Char('0'));
    ASSERT_TRUE(waitDone(loader, url));
    EXPECT_EQ(loader.request(url), ThumbnailLoader::State::Failed);
    EXPECT_TRUE(loader.pixmap(url, 32).isNull());
}

} // namespace
} // namespace zelvo
