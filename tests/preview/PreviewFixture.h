#pragma once

#include "../files/FilesTestFixture.h"
#include "TestMedia.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "files/FileEntry.h"

#include <optional>

namespace zelvo::test {

// The dev server with a signed-in user whose drive holds the files a test puts there, and the
// preview addresses the service hands out for them.
class PreviewFixture : public FilesFixture {
protected:
    void SetUp() override {
        if (!TestMedia::available())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
        FilesFixture::SetUp();
    }

    // Puts a file in the root of the drive and returns its entry.
    FileEntry addFile(const std::string& name, const QByteArray& content) {
        const auto node = store().createFile(m_userId, std::nullopt, name, content.toStdString());
        FileEntry entry;
        entry.id = QString::number(node.id);
        entry.name = QString::fromStdString(node.name);
        entry.type = EntryType::File;
        entry.size = node.size;
        entry.category = FileCategory(node.category);
        return entry;
    }

    // The preview address "/files/getFileInfo" answers for the entry under the kind's key.
    QString previewAddress(const FileEntry& entry, const char* kind) {
        const ApiResult result = await(m_service->getFileInfo(entry.id));
        EXPECT_EQ(result.code, 0) << result.message.toStdString();
        if (!result.data || !result.data->contains(kind))
            return {};
        return QString::fromStdString((*result.data)[kind].get<std::string>());
    }

    static SettingsStore* settings() { return await(SettingsStore::open()); }

    static std::optional<qint64> storedProgress(const FileEntry& entry) {
        return settings()->get(settings::kProgress(entry.id));
    }

    // How many requests for the entry's content reached the server, and the Range they asked for.
    std::vector<std::string> contentRanges(const FileEntry& entry) const {
        std::vector<std::string> ranges;
        const std::string prefix = "/download/" + entry.id.toStdString() + "/";
        for (const auto& request : m_server->requests())
            if (request.path.rfind(prefix, 0) == 0)
                ranges.push_back(request.header("Range").value_or(""));
        return ranges;
    }
};

} // namespace zelvo::test
