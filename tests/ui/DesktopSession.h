#pragma once

// An X desktop of the test's own: Xvfb on a free display number, a real window manager
// (openbox) and, when asked, a compositing manager (xcompmgr). It has its own X connection, so
// it sees the windows as the server and the window manager have them, whatever the program's
// Qt thinks. Everything it starts is ended with it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

class DesktopSession
{
public:
    ~DesktopSession() { stop(); }

    // The programs this desktop needs, or an empty string when they are all there.
    static QString missingPrograms()
    {
        QStringList missing;
        for (const char* program : {"Xvfb", "openbox", "xcompmgr"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                missing << QString::fromLatin1(program);
        }
        return missing.join(QLatin1Char(' '));
    }

    // Starts the X server and the window manager; sets DISPLAY for the Qt application that is
    // made afterwards. False, with the reason in error(), when one of them does not come up.
    bool start()
    {
        server.setProgram(QStringLiteral("Xvfb"));
        // -displayfd: the server picks a free display number and writes it to standard output
        // once it accepts connections. A white root: no black pixel comes from the desktop.
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-wr")});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        QByteArray number;
        if (!waitFor(
                [&] {
                    server.waitForReadyRead(50);
                    number += server.readAllStandardOutput();
                    return number.contains('\n') || server.state() == QProcess::NotRunning;
                },
                20000)
            || !number.contains('\n'))
            return fail(QStringLiteral("Xvfb gave no display number: ")
                        + QString::fromLocal8Bit(server.readAllStandardError()));
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        qputenv("DISPLAY", display.toLocal8Bit());

        connection = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
        if (xcb_connection_has_error(connection))
            return fail(QStringLiteral("no connection to ") + display);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        root = it.data->root;

        windowManager.setProgram(QStringLiteral("openbox"));
        windowManager.setArguments({QStringLiteral("--sm-disable")});
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start();
        if (!waitFor([&] { return windowManagerRunning() || windowManager.state() == QProcess::NotRunning; }, 20000)
            || !windowManagerRunning())
            return fail(QStringLiteral("openbox did not start"));
        QString probe;
        if (!windowManagerManages(&probe))
            return fail(QStringLiteral("openbox does not manage a window: ") + probe);
        return true;
    }

    void stop()
    {
        stopCompositor();
        for (QProcess* process : {&windowManager, &server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        if (connection) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }

    bool startCompositor()
    {
        if (compositorRunning())
            return true;
        compositor.setProgram(QStringLiteral("xcompmgr"));
        compositor.setArguments({});
        compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        compositor.start();
        return waitFor([&] { return compositorRunning() || compositor.state() == QProcess::NotRunning; }, 20000)
            && compositorRunning();
    }

    bool stopCompositor()
    {
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            if (!compositor.waitForFinished(10000)) {
                compositor.kill();
                compositor.waitForFinished(10000);
            }
        }
        return !connection || waitFor([&] { return !compositorRunning(); }, 20000);
    }

    // Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
    bool compositorRunning() const
    {
        return selectionOwner(QStringLiteral("_NET_WM_CM_S%1").arg(screenNumber).toLatin1()) != XCB_NONE;
    }

    // Where a window is on the screen, as the server has it after the window manager's work;
    // a null rectangle when the window is not viewable.
    QRect placement(quint32 window) const
    {
        auto attributes = reply(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return QRect();
        auto geometry = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        auto origin = reply(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        if (!geometry || !origin)
            return QRect();
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    // The window's map state and its parent, for the message of a failed wait.
    QString describe(quint32 window) const
    {
        auto attributes = reply(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
        auto tree = reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        return QStringLiteral("window 0x%1: map state %2, parent 0x%3, root 0x%4")
            .arg(window, 0, 16)
            .arg(attributes ? int(attributes->map_state) : -1)
            .arg(tree ? tree->parent : 0, 0, 16)
            .arg(root, 0, 16);
    }

    // Asks the window manager to move a window, as a drag through the window manager does.
    void requestMove(quint32 window, const QPoint& to) const
    {
        const uint32_t values[] = {static_cast<uint32_t>(to.x()), static_cast<uint32_t>(to.y())};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(connection);
    }

    // The screen's pixels in rect, as the user sees them (after the compositor's work).
    QImage grab(const QRect& rect) const
    {
        auto image = reply(xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(rect.x()),
                          static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                          static_cast<uint16_t>(rect.height()), ~0u),
            nullptr));
        if (!image || image->depth != 24)
            return QImage();
        const int length = xcb_get_image_data_length(image.get());
        if (length < rect.width() * rect.height() * 4)
            return QImage();
        return QImage(xcb_get_image_data(image.get()), rect.width(), rect.height(), rect.width() * 4,
                      QImage::Format_RGB32)
            .copy();
    }

    // Polls condition until it holds or timeoutMs have passed; true when it held. The program's
    // event loop does not run meanwhile.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    QString error() const { return problem; }

private:
    struct FreeReply
    {
        void operator()(void* p) const { free(p); }
    };
    template <class T> static std::unique_ptr<T, FreeReply> reply(T* p) { return std::unique_ptr<T, FreeReply>(p); }

    bool fail(const QString& why)
    {
        problem = why;
        return false;
    }

    xcb_atom_t atom(const QByteArray& name) const
    {
        auto r = reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
        return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    xcb_window_t selectionOwner(const QByteArray& name) const
    {
        if (!connection)
            return XCB_NONE;
        auto r = reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom(name)), nullptr));
        return r ? r->owner : XCB_NONE;
    }

    // The window manager has finished starting once it takes a new window into a frame of its
    // own. A map request that reaches openbox while it is still starting can be lost, so the
    // probe window is mapped again until it is framed (or 20 s have passed).
    bool windowManagerManages(QString* state) const
    {
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const auto framed = [&] {
            auto tree = reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, probe), nullptr));
            return tree && tree->parent != root && !placement(probe).isNull();
        };
        QElapsedTimer clock;
        clock.start();
        bool managed = false;
        while (!managed && clock.elapsed() < 20000) {
            xcb_map_window(connection, probe);
            xcb_flush(connection);
            managed = waitFor(framed, 500);
        }
        *state = describe(probe);
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        return managed;
    }

    // A window manager after EWMH names its check window on the root.
    bool windowManagerRunning() const
    {
        auto r = reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        return r && xcb_get_property_value_length(r.get()) == 4;
    }

    QProcess server;
    QProcess windowManager;
    QProcess compositor;
    QString display;
    QString problem;
    xcb_connection_t* connection = nullptr;
    int screenNumber = 0;
    xcb_window_t root = XCB_NONE;
};
