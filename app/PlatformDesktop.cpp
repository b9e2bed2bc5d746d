// The X11 side of app/PlatformDesktop.h; PlatformDesktop_win.cpp is its Windows twin.
#include "app/PlatformDesktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>
#include <memory>

#include <QAbstractNativeEventFilter>
#include <QX11Info>
#include <xcb/xcb.h>

namespace Platform {

bool openFolder(const QString& dir)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

bool compositingManagerRunning()
{
    // Qt's X11 connection follows the selection's owner, so the answer is current and costs
    // no round trip.
    if (!QX11Info::isPlatformX11())
        return true;
    return QX11Info::isCompositingManagerRunning();
}

namespace {

// Qt's X11 connection hears of the compositing manager's selection through XFixes
// selection-notify events; once Qt has taken one, the answer of compositingManagerRunning()
// may have changed.
class CompositorWatch : public QAbstractNativeEventFilter
{
public:
    std::function<void()> changed;
    uint8_t selectionNotify = 0; // the XFixes selection-notify event type; 0 when unknown

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (selectionNotify == 0 || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == selectionNotify) {
            QMetaObject::invokeMethod(
                qApp,
                [this] {
                    if (changed)
                        changed();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void watchCompositingManager(std::function<void()> changed)
{
    if (!QX11Info::isPlatformX11() || !qApp)
        return;
    static CompositorWatch* watch = nullptr;
    if (!watch) {
        watch = new CompositorWatch;
        xcb_connection_t* connection = QX11Info::connection();
        static const char kName[] = "XFIXES";
        std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> extension(
            xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr),
            &std::free);
        if (extension && extension->present)
            watch->selectionNotify = extension->first_event; // XCB_XFIXES_SELECTION_NOTIFY is 0
        QCoreApplication::instance()->installNativeEventFilter(watch);
    }
    watch->changed = std::move(changed);
}

std::optional<QPoint> placedWindowPosition(quintptr window)
{
    if (!window || !QX11Info::isPlatformX11())
        return std::nullopt;
    xcb_connection_t* connection = QX11Info::connection();
    const auto id = static_cast<xcb_window_t>(window);
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(connection, id);
    const xcb_translate_coordinates_cookie_t originCookie
        = xcb_translate_coordinates(connection, id, static_cast<xcb_window_t>(QX11Info::appRootWindow()), 0, 0);
    // Errors come back here rather than as events for Qt to log: a window the server has
    // already destroyed simply has no placement.
    xcb_generic_error_t* attributesError = nullptr;
    xcb_generic_error_t* originError = nullptr;
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, &attributesError), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(connection, originCookie, &originError), &std::free);
    std::free(attributesError);
    std::free(originError);
    if (!attributes || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    return QPoint(origin->dst_x, origin->dst_y);
}

} // namespace Platform
