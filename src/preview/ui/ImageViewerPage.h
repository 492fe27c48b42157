#pragma once

#include "files/FileEntry.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QPropertyAnimation;

namespace zelvo {

class CircularProgress;
class CloseButton;

// The image viewer over the window: the image (fitted at first) on grey at 70 % opacity, which
// fades in; the wheel and +/- zoom, 0 fits again, a drag pans, Left/Right show the neighbouring
// images of the folder, Escape or the close button (40 px from the top, 20 px from the right)
// close it. Large images are decoded no larger than twice the screen, off the UI thread.
class ImageViewerPage : public QWidget {
    Q_OBJECT
public:
    // Downloads larger than this are not decoded (the viewer shows its error state).
    static constexpr qint64 kMaxDownloadBytes = 200LL * 1024 * 1024;
    static constexpr double kZoomStep = 1.25;
    static constexpr double kMinZoom = 0.1; // of the fitted scale
    static constexpr double kMaxZoom = 16.0;
    static constexpr int kFadeMs = 200;

    using AddressLookup = std::function<QCoro::Task<std::optional<QString>>(FileEntry)>;

    ImageViewerPage(QWidget* window, FileEntry entry, QString url);
    ~ImageViewerPage() override;

    // The images of the folder (the shown entry among them) and how to find another one's address.
    void setNeighbours(QList<FileEntry> images, AddressLookup lookup);
    void open();

    // The transition tag of the shown image: "image_" + file id.
    QString heroTag() const { return QStringLiteral("image_") + m_entry.id; }
    const FileEntry& entry() const { return m_entry; }
    const QImage& image() const { return m_image; }
    QSize sourceSize() const { return m_sourceSize; }
    bool isLoading() const { return m_loading; }
    QString errorText() const { return m_error; }
    CloseButton* closeButton() const { return m_close; }
    // Scale from image pixels to widget pixels, and the pan offset of the image's centre.
    double scale() const { return m_fitScale * m_zoom; }
    double zoom() const { return m_zoom; }
    QPointF offset() const { return m_offset; }
    // Where the image is drawn.
    QRectF imageRect() const;

    void zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt);
    void fit();
    void showNeighbour(int step);

signals:
    void closed();
    void imageShown(); // an image (or the error state) replaced the spinner

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load(const QString& url, int generation);
    QCoro::Task<void> showEntry(int index);
    void finishLoading(int generation, const QImage& image, QSize sourceSize, const QString& error);
    void place();
    void updateFitScale();
    void clampOffset();

    FileEntry m_entry;
    QString m_url;
    QList<FileEntry> m_images;
    AddressLookup m_lookup;
    QNetworkAccessManager* m_network;
    CloseButton* m_close;
    CircularProgress* m_spinner;
    QPropertyAnimation* m_fade = nullptr;
    QImage m_image;
    QSize m_sourceSize;
    QString m_error;
    bool m_loading = false;
    int m_generation = 0;
    double m_fitScale = 1.0;
    double m_zoom = 1.0;
    QPointF m_offset;
    std::optional<QPointF> m_dragFrom;
    bool m_closing = false;
};

} // namespace zelvo
