// X11 back end over xcb. The window list is the window manager's _NET_CLIENT_LIST when one is
// running; without a window manager the root's children stand in (they are the clients
// themselves then). Owners come from _NET_WM_PID, titles from _NET_WM_NAME (UTF-8) or WM_NAME.
#include "platform/window_system.hpp"

#include "app/utf16.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_ui::platform {

namespace {

// xcb replies and errors must be released with free, so each reply is held in an XcbReply and
// freed when it leaves scope.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Longest property read, in 32-bit units: enough for any window list or title a person uses.
constexpr std::uint32_t kMaxPropertyUnits = 16384;

// Owns the connection that open_window_system hands it and closes it in the destructor; copying is
// deleted so that the connection is closed exactly once. The constructor interns each atom once,
// blocking on each round trip. An atom that fails to intern stays XCB_ATOM_NONE, and property()
// then reports nothing for it.
class XcbWindows final : public WindowSystem {
public:
    XcbWindows(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {
        net_client_list_ = intern("_NET_CLIENT_LIST");
        net_wm_pid_ = intern("_NET_WM_PID");
        net_wm_name_ = intern("_NET_WM_NAME");
        utf8_string_ = intern("UTF8_STRING");
        net_active_window_ = intern("_NET_ACTIVE_WINDOW");
        net_supporting_wm_check_ = intern("_NET_SUPPORTING_WM_CHECK");
    }
    ~XcbWindows() override { xcb_disconnect(connection_); }
    XcbWindows(const XcbWindows&) = delete;
    XcbWindows& operator=(const XcbWindows&) = delete;

    // Windows are read one at a time. Each costs one property round trip for the owner and one or
    // two for the title. A window with no pid or no readable title is still visited, with 0 or an
    // empty title.
    void enumerate_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
        for (xcb_window_t window : top_level_windows()) {
            TopLevelWindow info;
            info.handle = window;
            info.process_id = process_of(window);
            info.title = title_of(window);
            if (!visit(info)) return;
        }
    }

    void restore_and_raise(WindowHandle handle) override {
        const auto window = static_cast<xcb_window_t>(handle);
        // Mapping restores a minimised (iconic) or hidden window.
        xcb_map_window(connection_, window);
        // The value list has one entry because the mask sets only the stack-mode bit.
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
        // The activation request of a window manager; source 2: on the user's behalf (they just
        // started a second launcher).
        xcb_client_message_event_t event;
        // Zeroed first so that the unused data words go out as zeros.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = net_active_window_;
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root with the substructure masks, where a window manager receives client
        // requests; propagate is 0.
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        // Without a window manager nobody else gives the window the keyboard.
        if (!has_window_manager()) {
            // With POINTER_ROOT as the revert mode, focus reverts to the pointer's root if this
            // window later becomes unviewable.
            xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        }
        // A round trip: the server has acted on every request before the caller goes on (or exits).
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    // only_if_exists is 0, so the server creates a missing atom; a request that gets no reply
    // yields XCB_ATOM_NONE.
    xcb_atom_t intern(std::string_view name) {
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // A raw property value: its type atom, its format (8, 16 or 32 bits per item) and the bytes as
    // received.
    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };

    // Reads at most kMaxPropertyUnits 32-bit units from offset 0, whatever the type: that is 65536
    // bytes, and a longer value is cut off rather than rejected. An error, such as a window that
    // no longer exists, is freed and returns nullopt. A property that does not exist (type NONE)
    // also returns nullopt.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name) {
        if (name == XCB_ATOM_NONE) return std::nullopt;
        auto cookie = xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyUnits);
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
        std::free(error);
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        Property out{reply->type, reply->format, {}};
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        out.bytes.assign(value, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        return out;
    }

    // Only format 32 yields words; any trailing bytes short of a full word are dropped, so 10
    // bytes give 2 words. memcpy avoids reading the bytes through a cast pointer.
    static std::vector<std::uint32_t> words(const Property& p) {
        std::vector<std::uint32_t> out(p.format == 32 ? p.bytes.size() / 4 : 0);
        if (!out.empty()) std::memcpy(out.data(), p.bytes.data(), out.size() * 4);
        return out;
    }

    // Any non-empty window list in _NET_SUPPORTING_WM_CHECK on the root counts as a running window
    // manager; the window it names is not checked.
    bool has_window_manager() {
        auto check = property(root_, net_supporting_wm_check_);
        return check && !words(*check).empty();
    }

    // _NET_CLIENT_LIST is used whenever it exists with type WINDOW, even when it is empty, so an
    // empty list gives no windows rather than falling back to the tree. A query failure in the
    // fallback also gives an empty list.
    std::vector<xcb_window_t> top_level_windows() {
        if (auto list = property(root_, net_client_list_); list && list->type == XCB_ATOM_WINDOW) {
            auto ids = words(*list);
            return {ids.begin(), ids.end()};
        }
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // The tree lists bottom to top; the frontmost comes first here.
        return std::vector<xcb_window_t>(std::make_reverse_iterator(children + count),
                                         std::make_reverse_iterator(children));
    }

    // Returns the first word of a CARDINAL _NET_WM_PID. Any other type, a format other than 32 or
    // an empty value gives 0, the unknown owner.
    std::uint32_t process_of(xcb_window_t window) {
        auto pid = property(window, net_wm_pid_);
        if (!pid || pid->type != XCB_ATOM_CARDINAL) return 0;
        auto values = words(*pid);
        return values.empty() ? 0 : values.front();
    }

    // _NET_WM_NAME wins whenever it is 8-bit UTF8_STRING, even when its bytes are not valid UTF-8;
    // then the title is empty and WM_NAME is not tried. WM_NAME may be UTF-8 or Latin-1 STRING;
    // any other type gives an empty title.
    std::u16string title_of(xcb_window_t window) {
        if (auto name = property(window, net_wm_name_); name && name->type == utf8_string_ && name->format == 8) {
            return utf16_from_utf8(name->bytes).value_or(std::u16string{});
        }
        auto name = property(window, XCB_ATOM_WM_NAME);
        if (!name || name->format != 8) return {};
        if (name->type == utf8_string_) return utf16_from_utf8(name->bytes).value_or(std::u16string{});
        if (name->type != XCB_ATOM_STRING) return {};
        std::u16string latin1;  // the STRING type is ISO 8859-1
        // Each Latin-1 byte is its own code point, so widening byte by byte converts it; unsigned
        // char keeps a byte such as 0xE9 as 233 rather than a negative value.
        for (unsigned char c : name->bytes) latin1.push_back(c);
        return latin1;
    }

    // Owned by this object and closed in the destructor.
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t net_client_list_ = XCB_ATOM_NONE;
    xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
    xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
    xcb_atom_t net_active_window_ = XCB_ATOM_NONE;
    xcb_atom_t net_supporting_wm_check_ = XCB_ATOM_NONE;
};

}  // namespace

// Only the environment is checked, not whether a server answers. An empty value counts as unset.
bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// xcb_connect returns a connection object even when it fails, and that object must still be
// disconnected. Each failure here falls back to the windowless system.
std::unique_ptr<WindowSystem> open_window_system() {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return no_window_system();
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display string names; for example, :0.1 gives screen_number 1. A
    // number past the last screen leaves rem at 0, which the next check catches.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return no_window_system();
    }
    return std::make_unique<XcbWindows>(connection, screens.data->root);
}

}  // namespace launcher_ui::platform
