#pragma once

#include <QOpenGLWidget>
#include <QPointer>

struct mpv_render_context;

namespace zelvo {

class MpvPlayer;

// Draws a player's video through libmpv's render interface, scaled to fit and centred on black.
// The render context must exist before the player opens a file (libmpv's video output needs it
// then), so the page waits for ready() before it starts playback.
class MpvVideoView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit MpvVideoView(QWidget* parent = nullptr);
    ~MpvVideoView() override;

    // Binds the view to the player. The view must be detached (or destroyed) before the player.
    void attach(MpvPlayer* player);
    // Frees the render context; the player can then be disposed.
    void detach();
    bool isReady() const { return m_readyReported; }
    bool hasRenderContext() const { return m_render != nullptr; }
    int framesPainted() const { return m_framesPainted; }

signals:
    // The render context was made (ok) or could not be (no video; audio still plays).
    void ready(bool ok);
    // A frame of video was painted, the first one of the file first.
    void framePainted();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void createContext();
    void onUpdate();

    QPointer<MpvPlayer> m_player;
    mpv_render_context* m_render = nullptr;
    bool m_glReady = false;
    bool m_readyReported = false;
    bool m_frameWaiting = false;
    int m_framesPainted = 0;
};

} // namespace zelvo
