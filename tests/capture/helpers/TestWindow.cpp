// A plain X client for the capture tests: one window of a given WM_CLASS, title and
// colour, in its own process so that it is an application of its own. The server
// paints the window's background colour itself, so its content is known without the
// client drawing anything. Prints the window id once the window is mapped, then obeys
// lines on stdin ("raise", "quit", "colour rrggbb") and exits when stdin closes. After
// "colour" it prints "coloured <CLOCK_MONOTONIC ns>" once the server has painted the
// window in the new colour. With "--log-input 1" it also prints the input it gets,
// one line each, positions relative to the window:
// "press <button> <x> <y>", "release <button> <x> <y>", "motion <x> <y>" and
// "key <keysym in hex>" (the keysym the key press gives with its shift state).
// "--animate 1" repaints the window in a new colour about every 16 ms, so that every
// grab of it is a new picture. "--decoration none" asks the window manager for no
// frame at all (a borderless window); "--decoration client" does the same and declares
// that the window draws its own title bar (_GTK_FRAME_EXTENTS, no shadow margins).
// "--dock-top N" makes it a panel (a dock) that reserves the top N rows of the screen
// across its width (_NET_WM_STRUT_PARTIAL).
//
//   ombrix_test_window --instance alpha --class Alpha --title "Alpha notes"
//                      --colour ff0000 --geometry 400x300+100+120 [--log-input 1]
//                      [--animate 1] [--decoration none|client] [--dock-top N]
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

void setText(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string &text)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(text.size()), text.data());
}

} // namespace

int main(int argc, char **argv)
{
    std::string instance = "ombrix-test", wmClass = "OmbrixTest", title = "Ombrix test window";
    uint32_t colour = 0x808080;
    int x = 100, y = 100, width = 320, height = 240;
    bool logInput = false;
    bool animate = false;
    std::string decoration;
    int dockTop = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--instance")
            instance = value;
        else if (key == "--class")
            wmClass = value;
        else if (key == "--title")
            title = value;
        else if (key == "--colour")
            colour = uint32_t(strtoul(value, nullptr, 16));
        else if (key == "--geometry")
            sscanf(value, "%dx%d+%d+%d", &width, &height, &x, &y);
        else if (key == "--log-input")
            logInput = std::string(value) == "1";
        else if (key == "--animate")
            animate = std::string(value) == "1";
        else if (key == "--decoration")
            decoration = value;
        else if (key == "--dock-top")
            dockTop = atoi(value);
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The server hands a new client the id range of one that just left, and the window
    // manager may still be letting go of that client's window: a window with the same
    // id would inherit its place and size. Skip a few ids so ours differs.
    for (int i = int(getpid() % 97); i > 0; --i)
        xcb_generate_id(c);
    const xcb_window_t w = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (logInput)
        mask |= XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION
            | XCB_EVENT_MASK_KEY_PRESS;
    const uint32_t values[] = { colour, mask };
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(x), int16_t(y), uint16_t(width),
        uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
        values);

    std::string classValue = instance;
    classValue.push_back('\0');
    classValue += wmClass;
    classValue.push_back('\0');
    setText(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classValue);
    setText(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    setText(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), title);
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_NORMAL_HINTS: user-specified position and size, so the window manager keeps them.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2; // USPosition | USSize
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = uint32_t(width);
    hints[4] = uint32_t(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (decoration == "none" || decoration == "client") {
        // _MOTIF_WM_HINTS: flags = decorations, decorations = none.
        const uint32_t motif[5] = { 2, 0, 0, 0, 0 };
        const xcb_atom_t type = atom(c, "_MOTIF_WM_HINTS");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, type, type, 32, 5, motif);
    }
    if (decoration == "client") {
        const uint32_t margins[4] = { 0, 0, 0, 0 };
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, w, atom(c, "_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4, margins);
    }
    if (dockTop > 0) {
        const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        // left, right, top, bottom, then the start and end of each: the top strip spans the window.
        uint32_t strut[12] = {};
        strut[2] = uint32_t(dockTop);
        strut[8] = uint32_t(x);
        strut[9] = uint32_t(x + width - 1);
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    }
    xcb_map_window(c, w);
    xcb_flush(c);

    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    bool announced = false;
    pollfd fds[2] = { { xcb_get_file_descriptor(c), POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
    std::string line;
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const uint8_t type = event->response_type & 0x7f;
            if ((type == XCB_MAP_NOTIFY || type == XCB_EXPOSE) && !announced) {
                printf("%u\n", unsigned(w));
                fflush(stdout);
                announced = true;
            }
            if (type == XCB_MAPPING_NOTIFY)
                xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t *>(event));
            if (logInput && (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE)) {
                auto *b = reinterpret_cast<xcb_button_press_event_t *>(event);
                printf("%s %u %d %d\n", type == XCB_BUTTON_PRESS ? "press" : "release", unsigned(b->detail),
                    int(b->event_x), int(b->event_y));
                fflush(stdout);
            } else if (logInput && type == XCB_MOTION_NOTIFY) {
                auto *m = reinterpret_cast<xcb_motion_notify_event_t *>(event);
                printf("motion %d %d\n", int(m->event_x), int(m->event_y));
                fflush(stdout);
            } else if (logInput && type == XCB_KEY_PRESS) {
                auto *k = reinterpret_cast<xcb_key_press_event_t *>(event);
                const int column = (k->state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
                xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, k->detail, column);
                if (keysym == 0 && column == 1)
                    keysym = xcb_key_symbols_get_keysym(symbols, k->detail, 0);
                printf("key %x\n", unsigned(keysym));
                fflush(stdout);
            }
            free(event);
        }
        if (xcb_connection_has_error(c))
            return 1;
        const int ready = poll(fds, 2, animate ? 16 : -1);
        if (ready < 0)
            return 1;
        if (animate && announced && ready == 0) {
            colour = (colour * 1103515245u + 12345u) & 0xffffff;
            xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(c, 0, w, 0, 0, 0, 0);
            xcb_flush(c);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, size_t(n));
            size_t end;
            while ((end = line.find('\n')) != std::string::npos) {
                const std::string command = line.substr(0, end);
                line.erase(0, end + 1);
                if (command == "quit") {
                    xcb_key_symbols_free(symbols);
                    xcb_disconnect(c);
                    return 0;
                }
                if (command.rfind("colour ", 0) == 0) {
                    const uint32_t pixel[] = { uint32_t(strtoul(command.c_str() + 7, nullptr, 16)) };
                    xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, pixel);
                    xcb_clear_area(c, 0, w, 0, 0, 0, 0);
                    // A round trip: the server handles requests in order, so the
                    // window shows the colour once the reply is here.
                    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                    timespec now {};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    printf("coloured %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
                    fflush(stdout);
                }
                if (command == "raise") {
                    const uint32_t above[] = { XCB_STACK_MODE_ABOVE };
                    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, above);
                    xcb_flush(c);
                }
            }
        }
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
    return 0;
}
