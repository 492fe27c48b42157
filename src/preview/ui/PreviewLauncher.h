#pragma once

#include "files/FileEntry.h"
#include "preview/PlaybackSession.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace zelvo {

class FileService;
class ImageViewerPage;
class MediaPlayerDialog;

// Opens the preview of a file: asks the service for its preview address ("/files/getFileInfo")
// under the loading overlay, then opens the player page (video, audio) or the image viewer over
// the window. Failures end with a page notice and nothing opened.
class PreviewLauncher : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLoading = "加载中...";
    static constexpr const char* kFailed = "预览失败";
    static constexpr const char* kFailedWith = "预览失败: ";

    struct Options {
        PlaybackSession::Options playback;
    };

    // The pages open over `window`; none: over the window the overlay layer is installed on.
    PreviewLauncher(std::shared_ptr<FileService> files, QWidget* window, Options options = Options{},
                    QObject* parent = nullptr);

    // By the entry's category: image, audio or video; other files open nothing. `folder` is what
    // the browser shows around the entry: the image viewer steps through its images.
    void preview(const FileEntry& entry, const QList<FileEntry>& folder = {});

    QCoro::Task<void> previewVideo(FileEntry entry);
    QCoro::Task<void> previewAudio(FileEntry entry);
    QCoro::Task<void> previewImage(FileEntry entry, QList<FileEntry> folder = {});

    // The preview address of an entry for the kind ("video", "audio", "image"): none after a
    // failure, which has been reported as a page notice.
    QCoro::Task<std::optional<QString>> previewAddress(FileEntry entry, QString kind);

    // The open page, if any (for tests and the shell).
    MediaPlayerDialog* openPlayer() const;
    ImageViewerPage* openViewer() const;

private:
    QCoro::Task<void> previewMedia(FileEntry entry, bool video);
    QWidget* window() const;

    std::shared_ptr<FileService> m_files;
    QPointer<QWidget> m_window;
    Options m_options;
    QPointer<MediaPlayerDialog> m_player;
    QPointer<ImageViewerPage> m_viewer;
};

} // namespace zelvo
