// The image viewer opened by the preview launch: fade-in, zoom, pan, the folder's neighbours, the
// close button and an image far larger than the screen.
#include "BigPng.h"
#include "PreviewUiFixture.h"

#include "preview/ui/CloseButton.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsEffect>
#include <QWheelEvent>

namespace zelvo::test {
namespace {

class ImageViewerTest : public PreviewUiFixture {
protected:
    // Waits up to 5 s for the viewer page and returns null if none appears, then up to 15 s for
    // its loading to end. A page still loading after that is returned all the same, so callers
    // check image() or errorText() themselves.
    ImageViewerPage* openViewer(const FileEntry& entry, const QList<FileEntry>& folder = {}) {
        m_launcher->preview(entry, folder);
        if (!waitUntil([this] { return m_launcher->openViewer() != nullptr; }, 5000))
            return nullptr;
        ImageViewerPage* viewer = m_launcher->openViewer();
        waitUntil([viewer] { return !viewer->isLoading(); }, 15000);
        return viewer;
    }

    // Returns once the widget has handled the event, so zoom() can be checked at once. A delta of
    // 120 is one notch of an ordinary wheel.
    static void wheel(QWidget* widget, QPoint at, int delta) {
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
};

TEST_F(ImageViewerTest, OpensFadingInWithZoomPanAndClose) {
    const FileEntry entry = addFile("日出.png", TestMedia::picture());
    m_launcher->preview(entry);
    ASSERT_TRUE(waitUntil([this] { return m_launcher->openViewer() != nullptr; }, 5000));
    ImageViewerPage* viewer = m_launcher->openViewer();
    // Becomes null when the page is destroyed, which lets the end of the test check the close
    // without using a dangling pointer.
    QPointer<ImageViewerPage> alive(viewer);
    // It fades in over the page, then draws without the effect.
    auto* fading = qobject_cast<QGraphicsOpacityEffect*>(viewer->graphicsEffect());
    // Checked before the load is waited for: the effect is removed when the fade ends, so a later
    // look could find none.
    ASSERT_NE(fading, nullptr);
    EXPECT_LT(fading->opacity(), 1.0);
    ASSERT_TRUE(waitUntil([viewer] { return !viewer->isLoading(); }, 5000));
    EXPECT_TRUE(waitUntil([viewer] { return viewer->graphicsEffect() == nullptr; }, 2000));
    EXPECT_EQ(viewer->heroTag(), QStringLiteral("image_") + entry.id);
    ASSERT_FALSE(viewer->image().isNull()) << viewer->errorText().toStdString();
    EXPECT_EQ(viewer->image().size(), QSize(320, 180));
    EXPECT_EQ(viewer->geometry(), m_window->rect());

    // A small image is shown at its size, centred.
    EXPECT_DOUBLE_EQ(viewer->scale(), 1.0);
    // (1000 - 320) / 2 = 340 and (700 - 180) / 2 = 260, so the expected rectangle relies on the
    // fixture's window being 1000 x 700.
    EXPECT_EQ(viewer->imageRect(), QRectF(340, 260, 320, 180));

    const QPoint centre = viewer->rect().center();
    wheel(viewer, centre, 120);
    EXPECT_DOUBLE_EQ(viewer->zoom(), ImageViewerPage::kZoomStep);
    QTest::keyClick(viewer, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(viewer->zoom(), ImageViewerPage::kZoomStep * ImageViewerPage::kZoomStep);
    QTest::keyClick(viewer, Qt::Key_Minus);
    QTest::keyClick(viewer, Qt::Key_Minus);
    // Two steps in and two steps out return to 1 only up to floating-point rounding, hence the
    // tolerance.
    EXPECT_NEAR(viewer->zoom(), 1.0, 1e-9);
    // More notches than the lower limit needs; the zoom must stop at kMinZoom and not drift below
    // it.
    for (int i = 0; i < 40; ++i)
        wheel(viewer, centre, -120);
    EXPECT_DOUBLE_EQ(viewer->zoom(), ImageViewerPage::kMinZoom);

    // The same key resets both values: the zoom here, and the offset after the drag below.
    QTest::keyClick(viewer, Qt::Key_0);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 1.0);
    QTest::mousePress(viewer, Qt::LeftButton, {}, centre);
    QTest::mouseMove(viewer, centre + QPoint(60, 30));
    QTest::mouseRelease(viewer, Qt::LeftButton, {}, centre + QPoint(60, 30));
    EXPECT_EQ(viewer->offset(), QPointF(60, 30));
    QTest::keyClick(viewer, Qt::Key_0);
    EXPECT_EQ(viewer->offset(), QPointF(0, 0));

    // The white close button, 40 px from the top and 20 px from the right edge.
    CloseButton* close = viewer->closeButton();
    EXPECT_EQ(close->accessibleName(), QStringLiteral("关闭"));
    EXPECT_EQ(close->geometry().top(), 40);
    // QRect::right() is left + width - 1, hence the extra 1: in a page 1000 wide the button's
    // right() is 979, and 1000 - 979 - 1 = 20.
    EXPECT_EQ(viewer->width() - close->geometry().right() - 1, 20);
    close->click();
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }, 2000));
}

TEST_F(ImageViewerTest, LeftAndRightShowTheNeighbouringImagesOfTheFolder) {
    // Each picture has its own width, so the size tells which one is shown. The text file lies
    // between red and green to prove that it is stepped over.
    const FileEntry red = addFile("红.png", plainPng({40, 30}, Qt::red));
    FileEntry notes = addFile("说明.txt", QByteArray("文本"));
    const FileEntry green = addFile("绿.png", plainPng({50, 30}, Qt::green));
    const FileEntry blue = addFile("蓝.png", plainPng({60, 30}, Qt::blue));
    ImageViewerPage* viewer = openViewer(green, {red, notes, green, blue});
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->image().size(), QSize(50, 30));
    // Both conditions are needed: the entry tells which file was chosen, and the end of loading
    // that its image can be measured.
    const auto showsAfter = [&](int key, const FileEntry& expected, QSize size) {
        QTest::keyClick(viewer, Qt::Key(key));
        return waitUntil([&] { return viewer->entry().id == expected.id && !viewer->isLoading(); }, 5000) &&
               viewer->image().size() == size;
    };
    EXPECT_TRUE(showsAfter(Qt::Key_Right, blue, {60, 30}));
    EXPECT_EQ(QColor(viewer->image().pixel(5, 5)), QColor(Qt::blue));
    EXPECT_TRUE(showsAfter(Qt::Key_Right, blue, {60, 30})); // the last stays
    EXPECT_TRUE(showsAfter(Qt::Key_Left, green, {50, 30}));
    EXPECT_TRUE(showsAfter(Qt::Key_Left, red, {40, 30})); // the text file is skipped
    EXPECT_EQ(viewer->accessibleName(), QStringLiteral("红.png"));
    QPointer<ImageViewerPage> alive(viewer);
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }, 2000));
}

TEST_F(ImageViewerTest, AnImageThatCannotBeShownShowsTheErrorState) {
    // The name says PNG but the bytes do not, so the failure comes from the content. The page
    // still opens, and its loading ends on an error as well.
    const FileEntry broken = addFile("坏图.png", QByteArray("不是图片"));
    ImageViewerPage* viewer = openViewer(broken);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->image().isNull());
    EXPECT_EQ(viewer->errorText(), QStringLiteral("无法识别的图片"));
}

TEST_F(ImageViewerTest, AHugeImageOpensScaledWithinBoundedMemory) {
    const FileEntry huge = addFile("全景.png", bigGreyPng(20000, 20000));
    // Read after the file is made and added, so that only opening and decoding it count.
    const qint64 before = peakResidentMb();
    ImageViewerPage* viewer = openViewer(huge);
    ASSERT_NE(viewer, nullptr);
    const qint64 after = peakResidentMb();
    ASSERT_FALSE(viewer->image().isNull()) << viewer->errorText().toStdString();
    EXPECT_EQ(viewer->sourceSize(), QSize(20000, 20000));
    // The bound is twice the screen in device pixels. On a 1920 x 1080 screen at ratio 1 it is
    // 3840 x 2160, and the square image is then at most 2160 x 2160.
    const QSize screen = viewer->screen()->size() * viewer->screen()->devicePixelRatio() * 2;
    EXPECT_LE(viewer->image().width(), screen.width());
    EXPECT_LE(viewer->image().height(), screen.height());
    EXPECT_LT(after - before, 256) << "peak grew from " << before << " MB to " << after << " MB";
    // Fitted into the window.
    EXPECT_LE(viewer->imageRect().height(), m_window->height() + 0.5);
}

} // namespace
} // namespace zelvo::test
