// Asks one window to close the way a window manager's close button does: the WM_DELETE_WINDOW
// message of the window's WM_PROTOCOLS, for the X rig of the tests (the xdotool of Debian 12
// cannot send it). The display and the authority come from DISPLAY and XAUTHORITY.
//   kelvo_x11_close WINDOW_ID
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// XCB replies are allocated with malloc and belong to the caller, so each one is held with free as
// its deleter and released on every return path.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Always returns 1, which main hands back as the exit status, so callers can write "return
// Fail(...)" or "status = Fail(...)".
int Fail(const char* what) {
  std::fprintf(stderr, "kelvo_x11_close: %s\n", what);
  return 1;
}

// Passing 0 as only_if_exists makes the server create the atom if it is missing, so a null reply
// means the request failed, not that the name is unknown.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether |window| lists |protocol| in its WM_PROTOCOLS.
bool TakesProtocol(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t protocols,
                   xcb_atom_t protocol) {
  // The length is counted in 32-bit units, so at most 64 atoms of the list are read.
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 64),
          nullptr),
      &std::free);
  // A window without the property answers with format 0, and a missing window answers with an
  // error and no reply; both count as not taking the protocol.
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, so 8 bytes hold 2 atoms.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == protocol) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  // Base 0 accepts decimal, "0x" hex and leading-zero octal ids: "0x1a00003" gives 27262979.
  const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
  // An empty argument leaves end at its start and window at 0, and trailing text such as "12abc"
  // leaves end on 'a'; both are refused.
  if (argc != 2 || *end != '\0' || window == 0) return Fail("usage: kelvo_x11_close WINDOW_ID");

  // A null display name makes XCB use DISPLAY, and the authority comes from XAUTHORITY.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return Fail("cannot connect to the display");
  }
  // Both atoms are interned before the check because TakesProtocol compares the atom ids, not the
  // names.
  const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
  int status = 0;
  if (!TakesProtocol(connection, static_cast<xcb_window_t>(window), protocols, deleteWindow)) {
    status = Fail("the window does not take WM_DELETE_WINDOW (or does not exist)");
  } else {
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    // The second word is the timestamp of the delete request; the current time is used because no
    // event time is at hand.
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With no propagation and an empty event mask, the X server delivers the event to the client
    // that created the window. The checked request plus xcb_request_check waits for the server, so
    // an error such as a vanished window is reported here and not lost.
    xcb_generic_error_t* error = xcb_request_check(
        connection,
        xcb_send_event_checked(connection, 0, static_cast<xcb_window_t>(window),
                               XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message)));
    if (error) {
      std::free(error);
      status = Fail("the server refused the message");
    }
  }
  xcb_disconnect(connection);
  return status;
}
