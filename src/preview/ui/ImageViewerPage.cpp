/*
 * Covers its parent widget with a translucent backdrop and shows one image on it, with zooming,
 * dragging and arrow-key steps to neighbours. An address is downloaded on the UI thread's event
 * loop, decoded on a pool thread, and both success and failure end in finishLoading(). Each new
 * image takes a new m_generation, and results carrying an older number are dropped, as is
 * everything after m_closing is set. Neighbours work only after setNeighbours() has supplied a
 * lookup; open() installs the event filters and starts the first load.
 */
#include "preview/ui/ImageViewerPage.h"

#include "preview/ImageDecoder.h"
#include "preview/ui/CloseButton.h"
#include "widgets/AccessibleRows.h"
#include "widgets/CircularProgress.h"
#include "widgets/ModalInput.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

const QString kLoadFailed = QStringLiteral("图片加载失败");
// Part of the image that stays in view however far it is dragged.
constexpr double kKeepVisible = 40.0;

} // namespace

ImageViewerPage::ImageViewerPage(QWidget* window, FileEntry entry, QString url)
    : QWidget(window), m_entry(std::move(entry)), m_url(std::move(url)) {
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    m_network = new QNetworkAccessManager(this);
    m_close = new CloseButton(Qt::white, this, 40);
    connect(m_close, &CloseButton::clicked, this, &QWidget::close);
    m_spinner = new CircularProgress(this);
    m_images = {m_entry};
    setAccessibleName(m_entry.name);
    setAccessibleDescription(QStringLiteral("图片预览"));
    setProperty(kAccessibleMenuRole, QStringLiteral("dialog"));
    adoptAccessibility(this);
}

ImageViewerPage::~ImageViewerPage() {
    // Repeats what closeEvent() does, for a page destroyed without being closed.
    m_closing = true;
    qApp->removeEventFilter(this);
}

// The list should hold the entry now shown, matched by id; otherwise showNeighbour() finds no
// starting point and the arrow keys do nothing.
void ImageViewerPage::setNeighbours(QList<FileEntry> images, AddressLookup lookup) {
    m_images = std::move(images);
    m_lookup = std::move(lookup);
}

void ImageViewerPage::open() {
    // Two filters: the parent's resizes keep the page covering it, and the application-wide one
    // catches input meant for widgets underneath.
    parentWidget()->installEventFilter(this);
    qApp->installEventFilter(this);
    place();
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // Drawing through the effect costs every frame; it goes once the fade is done.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    m_fade->start();
    load(m_url, ++m_generation);
}

// The caller passes a generation it has already made current; load() does not advance it, so
// showEntry() can reuse the one it took before its lookup.
void ImageViewerPage::load(const QString& url, int generation) {
    m_loading = true;
    m_error.clear();
    m_image = QImage();
    m_spinner->show();
    update();
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    // A download that says or proves it is larger than any image worth showing is stopped.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length, so the received count has to be tested
        // as well. The property is set before abort(), because abort() emits finished, whose
        // handler reads it.
        if (received > kMaxDownloadBytes || total > kMaxDownloadBytes) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        // An overtaken download ends here without touching the page, which already belongs to a
        // newer image.
        if (m_closing || generation != m_generation)
            return;
        if (reply->property("tooLarge").toBool()) {
            finishLoading(generation, {}, {}, QStringLiteral("图片过大，无法显示"));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << "⚠️ 图片下载失败: " + reply->errorString();
            finishLoading(generation, {}, {}, kLoadFailed);
            return;
        }
        const QByteArray bytes = reply->readAll();
        // The decode bound is twice the screen in device pixels: a 1920×1080 screen at ratio 1.5
        // gives 5760×3240.
        QScreen* screen = this->screen();
        const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
        // Zooming in a little stays sharp; the full size of a huge image is never held.
        const QSize bound = (screen ? screen->size() : QSize(1920, 1080)) * ratio * 2;
        // The watcher brings the result back to the UI thread. It is connected before setFuture()
        // so that a quick decode is not missed, and the worker captures only the bytes and the
        // bound, never the page.
        auto* watcher = new QFutureWatcher<ImageDecoder::Result>(this);
        connect(watcher, &QFutureWatcher<ImageDecoder::Result>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            const ImageDecoder::Result result = watcher->result();
            finishLoading(generation, result.image, result.sourceSize,
                          result.image.isNull() ? result.error : QString());
        });
        watcher->setFuture(QtConcurrent::run([bytes, bound] { return ImageDecoder::decode(bytes, bound); }));
    });
}

// The generation is checked again because another step may have come during the decode. View state
// is reset, since zoom and offset belonged to the previous image, and a null image always leaves
// some error text to paint.
void ImageViewerPage::finishLoading(int generation, const QImage& image, QSize sourceSize,
                                    const QString& error) {
    if (m_closing || generation != m_generation)
        return;
    m_loading = false;
    m_spinner->hide();
    m_image = image;
    m_sourceSize = sourceSize;
    m_error = image.isNull() ? (error.isEmpty() ? kLoadFailed : error) : QString();
    m_zoom = 1.0;
    m_offset = {};
    updateFitScale();
    update();
    emit imageShown();
}

// The generation and m_entry change before the wait, so a further arrow key during the lookup
// steps on from this entry and makes this call stale. The index must be valid for m_images.
QCoro::Task<void> ImageViewerPage::showEntry(int index) {
    QPointer<ImageViewerPage> self(this);
    const int generation = ++m_generation;
    m_entry = m_images.at(index);
    setAccessibleName(m_entry.name);
    m_loading = true;
    m_image = QImage();
    m_error.clear();
    m_spinner->show();
    update();
    const std::optional<QString> address = co_await m_lookup(m_entry);
    // self is tested first: the page may have been deleted during the wait, and then no member may
    // be read.
    if (!self || m_closing || generation != m_generation)
        co_return;
    if (!address) {
        finishLoading(generation, {}, {}, kLoadFailed);
        co_return;
    }
    load(*address, generation);
}

void ImageViewerPage::showNeighbour(int step) {
    if (!m_lookup || m_images.size() < 2)
        return;
    // Stays -1 when the current entry is not listed. There is no wrap-around: from index 2 of 3, a
    // step of 1 gives 3 and nothing happens.
    int index = -1;
    for (int i = 0; i < m_images.size(); ++i)
        if (m_images.at(i).id == m_entry.id)
            index = i;
    const int next = index + step;
    if (index < 0 || next < 0 || next >= m_images.size())
        return;
    QCoro::Task<void> showing = showEntry(next);
    Q_UNUSED(showing); // the generation check drops it when another step overtakes it
}

QRectF ImageViewerPage::imageRect() const {
    if (m_image.isNull())
        return {};
    const QSizeF size = QSizeF(m_image.size()) * scale();
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_offset;
    return {centre - QPointF(size.width() / 2.0, size.height() / 2.0), size};
}

void ImageViewerPage::updateFitScale() {
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        m_fitScale = 1.0;
        return;
    }
    // The 1.0 keeps small images at their own size. A 4000×3000 image in a 1000×600 page gets
    // min(0.25, 0.2, 1.0) = 0.2.
    m_fitScale = std::min({double(width()) / m_image.width(), double(height()) / m_image.height(), 1.0});
}

void ImageViewerPage::zoomBy(double factor, std::optional<QPointF> anchor) {
    if (m_image.isNull())
        return;
    const double before = scale();
    // The upper limit is divided by the fit scale, so an image shrunk to 0.2 may be zoomed to five
    // times kMaxZoom; the 1e-6 floor prevents a division by zero.
    m_zoom = std::clamp(m_zoom * factor, kMinZoom, kMaxZoom / std::max(m_fitScale, 1e-6));
    // Measured after the clamp, so at a zoom limit the ratio is 1 and the image does not shift.
    const double ratio = scale() / before;
    // The point under the pointer stays where it is.
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Without an anchor the image's own centre is used, which leaves the offset unchanged. With
    // the page centre at x 500, the pointer at 700, no offset and ratio 1.25, the new offset is
    // 200 - 250 = -50.
    const QPointF at = anchor.value_or(centre + m_offset);
    m_offset = at - centre - (at - centre - m_offset) * ratio;
    clampOffset();
    update();
}

void ImageViewerPage::fit() {
    m_zoom = 1.0;
    m_offset = {};
    update();
}

void ImageViewerPage::clampOffset() {
    const QSizeF size = QSizeF(m_image.size()) * scale();
    // A 600-wide image in a 1000-wide page may move 760 from the centre, which puts its left edge
    // at 960 with 40 still showing. The max with 0 below keeps the clamp's bounds in order for
    // tiny sizes.
    const double maxX = (width() + size.width()) / 2.0 - kKeepVisible;
    const double maxY = (height() + size.height()) / 2.0 - kKeepVisible;
    m_offset.setX(std::clamp(m_offset.x(), -std::max(0.0, maxX), std::max(0.0, maxX)));
    m_offset.setY(std::clamp(m_offset.y(), -std::max(0.0, maxY), std::max(0.0, maxY)));
}

void ImageViewerPage::place() {
    setGeometry(parentWidget()->rect());
}

void ImageViewerPage::resizeEvent(QResizeEvent*) {
    m_close->move(width() - 20 - m_close->width(), 40);
    m_spinner->adjustSize();
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    updateFitScale();
}

void ImageViewerPage::closeEvent(QCloseEvent* event) {
    // The guard makes closed() go out once even if close() is called again.
    if (!m_closing) {
        m_closing = true;
        qApp->removeEventFilter(this);
        emit closed();
    }
    QWidget::closeEvent(event);
}

void ImageViewerPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kZoomStep);
        return;
    case Qt::Key_Minus:
        zoomBy(1.0 / kZoomStep);
        return;
    case Qt::Key_0:
        fit();
        return;
    case Qt::Key_Left:
        showNeighbour(-1);
        return;
    case Qt::Key_Right:
        showNeighbour(1);
        return;
    default:
        // Other keys are accepted too, so they do not travel on to the parent widget.
        event->accept();
    }
}

void ImageViewerPage::wheelEvent(QWheelEvent* event) {
    // A standard wheel notch is 120 units. Finer devices send fractions, and the power makes them
    // add up: two events of 60 zoom as much as one of 120.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        zoomBy(std::pow(kZoomStep, notches), event->position());
    event->accept();
}

void ImageViewerPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ImageViewerPage::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom)
        return;
    // Each move adds only the distance since the last one, so m_dragFrom has to advance with it.
    m_offset += event->position() - *m_dragFrom;
    m_dragFrom = event->position();
    clampOffset();
    update();
}

void ImageViewerPage::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
    setCursor(Qt::OpenHandCursor);
}

bool ImageViewerPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // Returning true keeps the event from its target. Key presses are first handled as the page's
    // own, so shortcuts work even when focus is elsewhere.
    if (!m_closing && isInputBelowOverlay(this, watched, event)) {
        if (event->type() == QEvent::KeyPress)
            keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ImageViewerPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x9E, 0x9E, 0x9E, qRound(0.7 * 255)));
    if (!m_image.isNull()) {
        // Smoothing applies only when shrinking; enlarged images keep hard pixel edges. While
        // loading there is neither image nor error, so only the backdrop is painted beneath the
        // spinner.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scale() < 1.0);
        painter.drawImage(imageRect(), m_image);
    } else if (!m_error.isEmpty()) {
        painter.setPen(Qt::white);
        painter.setFont(theme::font(16));
        painter.drawText(rect(), Qt::AlignCenter, m_error);
    }
}

} // namespace zelvo

#include "moc_ImageViewerPage.cpp"
