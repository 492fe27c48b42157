/*
 * Connects a player's libmpv render context to a Qt OpenGL widget. attach() and initializeGL() can
 * come in either order, and the later one creates the context. From then on the engine's update
 * callback posts onUpdate() to the UI thread, which requests a repaint when a frame is due, and
 * paintGL() draws it.
 */
#include "preview/ui/MpvVideoView.h"

#include "preview/MpvPlayer.h"

#include <QDebug>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace zelvo {

namespace {

// Looks names up in the context current on the calling thread; without one the result is null.
void* procAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

} // namespace

MpvVideoView::MpvVideoView(QWidget* parent) : QOpenGLWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("视频画面"));
}

MpvVideoView::~MpvVideoView() {
    // Done here because the base destructor takes the GL context away.
    detach();
}

void MpvVideoView::attach(MpvPlayer* player) {
    m_player = player;
    if (m_glReady)
        createContext();
}

void MpvVideoView::detach() {
    if (!m_render)
        return;
    // The render context lives in the widget's GL context and goes before the player.
    makeCurrent();
    // The callback is cleared before the context is freed, so the engine posts no further updates
    // to this view. One already queued finds m_render null in onUpdate() and does nothing.
    mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
    mpv_render_context_free(m_render);
    m_render = nullptr;
    doneCurrent();
}

void MpvVideoView::initializeGL() {
    m_glReady = true;
    if (m_player)
        createContext();
}

void MpvVideoView::createContext() {
    // Makes at most one context at a time and needs a live player with a handle. Returning here
    // reports nothing, so ready() still waits for a real attempt.
    if (m_render || !m_player || !m_player->handle())
        return;
    mpv_opengl_init_params gl{procAddress, nullptr};
    // With advanced control libmpv expects mpv_render_context_update() after an update callback;
    // onUpdate() makes that call.
    int advanced = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int rc = mpv_render_context_create(&m_render, m_player->handle(), params);
    if (rc < 0) {
        m_render = nullptr;
        qWarning().noquote() << "⚠️ 视频画面无法创建: " + QString::fromUtf8(mpv_error_string(rc));
    } else {
        // Called on an engine thread: only post the repaint.
        mpv_render_context_set_update_callback(
            m_render,
            [](void* view) {
                QMetaObject::invokeMethod(static_cast<MpvVideoView*>(view), &MpvVideoView::onUpdate,
                                          Qt::QueuedConnection);
            },
            this);
    }
    // Reported once, for success and failure alike, and only after the callback is set, because a
    // listener may start playback directly from this signal.
    if (!m_readyReported) {
        m_readyReported = true;
        emit ready(m_render != nullptr);
    }
}

void MpvVideoView::onUpdate() {
    if (m_render && (mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME)) {
        // Tells a new frame from a repaint caused by resizing or exposure, which paintGL() does
        // not count.
        m_frameWaiting = true;
        update();
    }
}

void MpvVideoView::paintGL() {
    const qreal ratio = devicePixelRatioF();
    if (!m_render) {
        QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
        QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // libmpv needs physical pixels: an 800x450 widget at a ratio of 1.5 is drawn as 1200x675.
    mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
    // The framebuffer's origin is at the bottom left, so the picture has to be flipped to stand
    // upright.
    int flipY = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_render(m_render, params);
    if (m_frameWaiting) {
        m_frameWaiting = false;
        ++m_framesPainted;
        emit framePainted();
    }
}

} // namespace zelvo

#include "moc_MpvVideoView.cpp"
