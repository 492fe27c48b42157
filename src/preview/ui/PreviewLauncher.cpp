/*
 * Turns a file entry into a web address and puts the matching page over the window, as a chain of
 * coroutines. preview() picks the branch by category; audio and video meet in previewMedia(),
 * images go through previewImage(), and both first wait for previewAddress(), which reports its
 * own failures and then yields no value. The launcher can be destroyed during any wait, so each
 * coroutine holds a QPointer to it and tests that before touching members again. Media pages also
 * read their start position from the settings store and write progress back to it.
 */
#include "preview/ui/PreviewLauncher.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "files/FileService.h"
#include "preview/ui/ImageViewerPage.h"
#include "preview/ui/MediaPlayerDialog.h"
#include "widgets/OverlayLayer.h"

#include <QDebug>
#include <QUrl>

namespace zelvo {

namespace {

// The players open only web addresses: a value naming a local file or one of the engine's own
// protocols is not a preview of a cloud file.
bool isWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Takes the write by value, so the task lives in this frame until it finishes. A failed save is
// only logged, and playback goes on.
QCoro::Task<void> storeInBackground(QCoro::Task<void> write) {
    try {
        co_await std::move(write);
    } catch (const SettingsError& error) {
        qWarning().noquote() << "⚠️ 播放位置保存失败: " + QString::fromUtf8(error.what());
    }
}

// A coroutine of its own (not a capturing lambda), so that what it needs lives in its frame.
QCoro::Task<std::optional<QString>> imageAddress(QPointer<PreviewLauncher> launcher, FileEntry entry) {
    // The viewer can ask for a neighbour after the launcher is gone; it then gets no address.
    if (!launcher)
        co_return std::nullopt;
    co_return co_await launcher->previewAddress(std::move(entry), QStringLiteral("image"));
}

} // namespace

PreviewLauncher::PreviewLauncher(std::shared_ptr<FileService> files, QWidget* window, Options options,
                                 QObject* parent)
    : QObject(parent), m_files(std::move(files)), m_window(window), m_options(std::move(options)) {}

MediaPlayerDialog* PreviewLauncher::openPlayer() const {
    return m_player;
}

ImageViewerPage* PreviewLauncher::openViewer() const {
    return m_viewer;
}

QWidget* PreviewLauncher::window() const {
    // Can still be null when the given window was destroyed and the overlay layer has none, so
    // callers test it before building a page.
    return m_window ? m_window.data() : OverlayLayer::window();
}

void PreviewLauncher::preview(const FileEntry& entry, const QList<FileEntry>& folder) {
    // Dropping the task at the end of the function does not cancel it. The coroutines take the
    // entry and folder by value, so they don't depend on the caller's references after the first
    // suspension.
    QCoro::Task<void> opening;
    switch (entry.category) {
    case FileCategory::Image:
        opening = previewImage(entry, folder);
        break;
    case FileCategory::Audio:
        opening = previewAudio(entry);
        break;
    case FileCategory::Video:
        opening = previewVideo(entry);
        break;
    default:
        return; // other files have no preview
    }
    Q_UNUSED(opening); // ends on its own with the page opened or a notice
}

QCoro::Task<std::optional<QString>> PreviewLauncher::previewAddress(FileEntry entry, QString kind) {
    QPointer<PreviewLauncher> self(this);
    OverlayLayer::showLoading(QString::fromUtf8(kLoading));
    const ApiResult result = co_await m_files->getFileInfo(entry.id);
    // Comes before the launcher test, so that the overlay is taken down even if the launcher died
    // during the request.
    OverlayLayer::dismissLoading();
    if (!self)
        co_return std::nullopt;
    if (result.code != 0) {
        OverlayLayer::showPageNotice(result.message);
        co_return std::nullopt;
    }
    const std::string key = kind.toStdString();
    // The order matters: the data must exist, be an object and hold the key before it is indexed
    // by that key.
    if (!result.data || !result.data->is_object() || !result.data->contains(key) ||
        (*result.data)[key].is_null()) {
        OverlayLayer::showPageNotice(QString::fromUtf8(kFailed));
        co_return std::nullopt;
    }
    const auto& value = (*result.data)[key];
    if (!value.is_string()) {
        OverlayLayer::showPageNotice(QString::fromUtf8(kFailedWith) + QStringLiteral("预览地址不是文本"));
        co_return std::nullopt;
    }
    const QString address = QString::fromStdString(value.get<std::string>());
    if (!isWebAddress(address)) {
        OverlayLayer::showPageNotice(QString::fromUtf8(kFailedWith) + QStringLiteral("预览地址无效"));
        co_return std::nullopt;
    }
    co_return address;
}

QCoro::Task<void> PreviewLauncher::previewVideo(FileEntry entry) {
    co_await previewMedia(std::move(entry), true);
}

QCoro::Task<void> PreviewLauncher::previewAudio(FileEntry entry) {
    co_await previewMedia(std::move(entry), false);
}

QCoro::Task<void> PreviewLauncher::previewMedia(FileEntry entry, bool video) {
    QPointer<PreviewLauncher> self(this);
    const std::optional<QString> address =
        co_await previewAddress(entry, video ? QStringLiteral("video") : QStringLiteral("audio"));
    // A missing address needs no notice here, as previewAddress() has already shown one.
    if (!self || !address || !window())
        co_return;
    try {
        SettingsStore* store = co_await SettingsStore::open();
        if (!self || !window())
            co_return;
        const qint64 start = store->value(settings::kVideoProgress(entry.id));
        // Copied because the entry is moved into the dialog below, while the progress callback
        // still needs the id.
        const QString id = entry.id;
        // Captures the id alone, so saving progress does not depend on the launcher. The inner
        // lambda captures nothing and gets its values as parameters: these live in the coroutine
        // frame, whereas captures would go with the temporary lambda at its first suspension.
        auto onProgress = [id](qint64 ms) {
            // The store outlives every page; it is open once a player runs.
            QCoro::Task<void> storing = [](QString key, qint64 value) -> QCoro::Task<void> {
                SettingsStore* settings = co_await SettingsStore::open();
                co_await storeInBackground(settings->set(settings::kVideoProgress(key), value));
            }(id, ms);
            Q_UNUSED(storing);
        };
        auto* dialog = new MediaPlayerDialog(
            window(), video ? MediaPlayerDialog::Kind::Video : MediaPlayerDialog::Kind::Audio,
            std::move(entry), *address, start, onProgress, m_options.playback);
        m_player = dialog;
        dialog->open();
    } catch (const std::exception& error) {
        OverlayLayer::showPageNotice(QString::fromUtf8(kFailedWith) + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> PreviewLauncher::previewImage(FileEntry entry, QList<FileEntry> folder) {
    QPointer<PreviewLauncher> self(this);
    const std::optional<QString> address = co_await previewAddress(entry, QStringLiteral("image"));
    if (!self || !address || !window())
        co_return;
    QList<FileEntry> images;
    for (const FileEntry& e : folder)
        if (e.category == FileCategory::Image && !e.isFolder())
            images.append(e);
    // Without a folder listing, or with one that holds no images, the viewer still gets a list of
    // one: the entry itself.
    if (images.isEmpty())
        images.append(entry);
    auto* viewer = new ImageViewerPage(window(), entry, *address);
    // The guarded pointer is copied into the callback, because the viewer may outlive the
    // launcher.
    viewer->setNeighbours(images, [self](FileEntry next) { return imageAddress(self, std::move(next)); });
    m_viewer = viewer;
    viewer->open();
}

} // namespace zelvo

#include "moc_PreviewLauncher.cpp"
