// Captures one top-level X11 window, found by its title, to a PNG once its picture has settled.
// Used for screenshots of the real program under Xvfb:  screengrab TITLE OUT.png [TIMEOUT_MS]

#include <cstdio>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

namespace
{
QByteArray WindowName(xcb_connection_t* pConn, xcb_window_t win)
{
    xcb_get_property_cookie_t cookie =
        xcb_get_property(pConn, 0, win, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* pReply = xcb_get_property_reply(pConn, cookie, nullptr);
    QByteArray name;
    if (pReply)
    {
        name = QByteArray(static_cast<const char*>(xcb_get_property_value(pReply)),
                          xcb_get_property_value_length(pReply));
        free(pReply);
    }
    return name;
}

bool Viewable(xcb_connection_t* pConn, xcb_window_t win)
{
    xcb_get_window_attributes_reply_t* pAttr =
        xcb_get_window_attributes_reply(pConn, xcb_get_window_attributes(pConn, win), nullptr);
    const bool bViewable = pAttr && pAttr->map_state == XCB_MAP_STATE_VIEWABLE;
    free(pAttr);
    return bViewable;
}

// Depth-first search below win for a viewable window with the title.
xcb_window_t FindWindow(xcb_connection_t* pConn, xcb_window_t win, const QByteArray& title)
{
    xcb_query_tree_reply_t* pTree = xcb_query_tree_reply(pConn, xcb_query_tree(pConn, win), nullptr);
    if (!pTree)
        return XCB_WINDOW_NONE;
    const xcb_window_t* pChildren = xcb_query_tree_children(pTree);
    const int iCount = xcb_query_tree_children_length(pTree);
    xcb_window_t found = XCB_WINDOW_NONE;
    for (int i = 0; i < iCount && found == XCB_WINDOW_NONE; ++i)
    {
        if (WindowName(pConn, pChildren[i]) == title && Viewable(pConn, pChildren[i]))
            found = pChildren[i];
        else
            found = FindWindow(pConn, pChildren[i], title);
    }
    free(pTree);
    return found;
}
}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: screengrab TITLE OUT.png [TIMEOUT_MS]\n");
        return 2;
    }
    const QByteArray title = argv[1];
    const QString strOut = QString::fromLocal8Bit(argv[2]);
    const int iTimeoutMs = argc > 3 ? QByteArray(argv[3]).toInt() : 30000;

    xcb_connection_t* pConn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(pConn))
    {
        std::fprintf(stderr, "screengrab: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(pConn)).data->root;

    QElapsedTimer timer;
    timer.start();
    QImage imgLast;
    int iStable = 0;
    while (timer.elapsed() < iTimeoutMs)
    {
        const xcb_window_t win = FindWindow(pConn, root, title);
        if (win != XCB_WINDOW_NONE)
        {
            const QImage img = QGuiApplication::primaryScreen()->grabWindow(win).toImage();
            // Settled: the same picture three times in a row, 300 ms apart.
            iStable = (!img.isNull() && img == imgLast) ? iStable + 1 : 0;
            imgLast = img;
            if (iStable >= 2)
            {
                xcb_disconnect(pConn);
                if (!img.save(strOut, "PNG"))
                {
                    std::fprintf(stderr, "screengrab: cannot write %s\n", argv[2]);
                    return 1;
                }
                std::printf("screengrab: %s (%dx%d)\n", argv[2], img.width(), img.height());
                return 0;
            }
        }
        QThread::msleep(300);
    }
    xcb_disconnect(pConn);
    std::fprintf(stderr, "screengrab: no settled window titled '%s'\n", argv[1]);
    return 1;
}
