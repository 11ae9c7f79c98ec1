// The proxy on plain sockets: one thread accepts, one thread per connection relays with poll().
#include "testing/connect_proxy/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/logging.h"

namespace testing {

namespace {

// A request head that has not ended by this size is refused; the check comes before each read, so
// the buffer can reach up to 16384 + 4095 bytes before ReadHead gives up.
constexpr size_t kMaxHead = 16 * 1024;

// send() may take only part of the data, so it loops; MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE, and a return of 0 counts as failure.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

// Reads up to the blank line that ends a request head; what came after it stays in `rest`.
bool ReadHead(int fd, std::string* head, std::string* rest) {
  std::string buffer;
  char chunk[4096];
  while (buffer.size() < kMaxHead) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    // The whole buffer is searched after each read, so a terminator split across two reads
    // ("...\r\n\r" then "\n") is still found.
    const size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = buffer.substr(0, end + 4);
      *rest = buffer.substr(end + 4);
      return true;
    }
  }
  return false;
}

// Whether header line `line` is named `name` (compared without case).
bool IsHeader(const std::string& line, const char* name) {
  // The colon must follow the name directly, so "Connection-Id:" does not match; the length check
  // keeps line[length] in range.
  const size_t length = std::strlen(name);
  return line.size() > length && line[length] == ':' &&
         ::strncasecmp(line.data(), name, length) == 0;
}

}  // namespace

ConnectProxy::ConnectProxy(int https_port, int http_port)
    : https_port_(https_port), http_port_(http_port) {}

ConnectProxy::~ConnectProxy() { Stop(); }

bool ConnectProxy::Start(int port) {
  CHECK(listener_ < 0) << "Start() called twice";
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // Relayed pieces go out at once (accepted sockets take this from the listener): with Nagle's
  // rule a piece behind another waits for a delayed acknowledgement, 40 ms.
  ::setsockopt(listener_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(addr);
  // On failure the listener is reset to -1, which is what keeps Stop() from shutting down or
  // closing it.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    LOG(ERROR) << "connect proxy: cannot listen on 127.0.0.1:" << port << ": "
               << std::strerror(errno);
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  // getsockname() reads back the port the kernel chose when `port` was 0; port_ is set before the
  // accept thread starts.
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ConnectProxy::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Once stopping_ is set, AcceptLoop and Track close any new socket, so nothing opened after
    // the sweep below escapes it.
    if (stopping_) return;
    stopping_ = true;
    // shutdown() wakes the threads blocked on these sockets; each closes its own.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  // The listener is closed only after the accept thread is joined, so its descriptor number cannot
  // be reused while accept4() still waits on it.
  if (listener_ >= 0) ::close(listener_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The threads are joined outside the lock, because Serve threads take lock_ in Close();
    // joining while holding it would deadlock.
    threads.swap(connection_threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::RequestedHosts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requested_hosts_;
}

void ConnectProxy::AcceptLoop() {
  while (true) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    // Checking stopping_ and recording the socket under one lock means Stop's sweep cannot miss a
    // connection accepted at the same moment.
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) {
      ::close(client);
      return;
    }
    open_fds_.push_back(client);
    // Connection threads are joined only in Stop(), so this list grows by one per connection for
    // the proxy's lifetime.
    connection_threads_.emplace_back([this, client] { Serve(client); });
  }
}

void ConnectProxy::Serve(int client) {
  std::string head;
  std::string rest;
  if (!ReadHead(client, &head, &rest)) {
    Close(client);
    return;
  }
  // The head always ends in "\r\n\r\n", so line_end is never npos; "CONNECT h:443 HTTP/1.1" splits
  // into method "CONNECT", target "h:443", version "HTTP/1.1".
  const size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) {
    (void)WriteAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    Close(client);
    return;
  }
  const std::string method = request_line.substr(0, first_space);
  const std::string target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::string version = request_line.substr(second_space + 1);

  if (method == "CONNECT") {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The target is recorded before the port check, which is why refused tunnels appear in
      // RequestedHosts().
      requested_hosts_.push_back(target);
    }
    const size_t colon = target.rfind(':');
    // The port is whatever follows the last colon: "h:8443" or a bare "h" gets 403, and the host
    // part is never checked.
    if (colon == std::string::npos || target.substr(colon + 1) != "443") {
      (void)WriteAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      Close(client);
      return;
    }
    // Every tunnel goes to the HTTPS port whatever host was named.
    int upstream = ConnectUpstream(https_port_);
    if (upstream < 0) {
      (void)WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      Close(client);
      return;
    }
    // Bytes the client sent right after the CONNECT head are already in `rest`, so they are passed
    // on before relaying or they would be lost.
    if (WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        WriteAll(upstream, rest)) {
      Relay(client, upstream);
    }
    Close(upstream);
    Close(client);
    return;
  }

  // A plain request in absolute form: "http://host[:port]/path".
  constexpr std::string_view kHttp = "http://";
  if (target.compare(0, kHttp.size(), kHttp) != 0) {
    (void)WriteAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    Close(client);
    return;
  }
  const size_t path_start = target.find('/', kHttp.size());
  std::string authority = target.substr(kHttp.size(), path_start - kHttp.size());
  const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
  {
    std::lock_guard<std::mutex> hold(lock_);
    requested_hosts_.push_back(authority.find(':') == std::string::npos ? authority + ":80"
                                                                        : authority);
  }
  // Origin form, and one exchange per connection, so no later request passes unrewritten.
  std::string forwarded = method + " " + path + " " + version + "\r\n";
  size_t position = line_end + 2;
  // Stopping two bytes early leaves out the final empty line; each other header is copied as sent,
  // Host included, except the two connection headers.
  while (position < head.size() - 2) {
    const size_t end = head.find("\r\n", position);
    const std::string line = head.substr(position, end - position);
    if (!IsHeader(line, "Connection") && !IsHeader(line, "Proxy-Connection")) {
      forwarded += line + "\r\n";
    }
    position = end + 2;
  }
  forwarded += "Connection: close\r\n\r\n";
  int upstream = ConnectUpstream(http_port_);
  if (upstream < 0) {
    (void)WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    Close(client);
    return;
  }
  // Body bytes read along with the head follow it; the rest of the body and the response go
  // through Relay.
  if (WriteAll(upstream, forwarded) && WriteAll(upstream, rest)) Relay(client, upstream);
  Close(upstream);
  Close(client);
}

void ConnectProxy::Relay(int client, int upstream) {
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  // A 64 KiB buffer on each connection thread's stack, reused for both directions.
  char buffer[64 * 1024];
  while (true) {
    // No timeout: the relay waits until a side closes or Stop() shuts the sockets, which makes
    // recv() return 0.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a recv(), which then returns 0 or an error and ends the
      // relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      // The end of either direction ends both, so a client that half-closes its side cuts off the
      // rest of the response.
      if (n <= 0 || !WriteAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
    }
  }
}

int ConnectProxy::ConnectUpstream(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The socket is tracked before connecting so Stop() can shut it down; if stopping has begun,
  // Track closes it and Serve answers 502.
  if (fd < 0 || !Track(fd)) return -1;
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Close(fd);
    return -1;
  }
  return fd;
}

bool ConnectProxy::Track(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_) {
    ::close(fd);
    return false;
  }
  open_fds_.push_back(fd);
  return true;
}

// Forgetting and closing under the same lock keeps Stop() from shutting down a number that close()
// has freed and another open has reused.
void ConnectProxy::Close(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace testing
