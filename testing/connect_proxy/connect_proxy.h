// A small HTTP proxy on 127.0.0.1 that sends every vendor host to the fake vendor server, so a
// program can be run with its real host names and https_proxy / http_proxy pointing here.
// "CONNECT <any host>:443" is tunnelled to the HTTPS port (TLS stays end to end, so the client
// still checks the certificate against the host it asked for); a plain "GET http://host/..." is
// forwarded to the HTTP port in origin form, one request per connection. Any other CONNECT port
// is refused with 403. The hosts asked for are recorded. Stop() (or the destructor) closes every
// connection and joins every thread.
#ifndef TESTING_CONNECT_PROXY_CONNECT_PROXY_H_
#define TESTING_CONNECT_PROXY_CONNECT_PROXY_H_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing {

class ConnectProxy {
 public:
  // Tunnels to 127.0.0.1:`https_port` and forwards plain requests to 127.0.0.1:`http_port`.
  ConnectProxy(int https_port, int http_port);
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  ~ConnectProxy();

  // Binds 127.0.0.1 (`port`, or an ephemeral one for 0) and starts serving; false (logged) when
  // the port cannot be bound.
  [[nodiscard]] bool Start(int port = 0);
  // Closes the listener and every open connection, then joins the threads; safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the value for https_proxy and http_proxy.
  std::string Url() const;
  // Every "host:port" asked for so far (CONNECT authority, or the plain request's host with
  // ":80" when it named no port), in arrival order, refused ones included.
  std::vector<std::string> RequestedHosts() const;

 private:
  // Accepts connections until Stop().
  void AcceptLoop();
  // Serves one client connection.
  void Serve(int client);
  // Copies bytes both ways until either side closes.
  void Relay(int client, int upstream);
  // Connects to 127.0.0.1:`port`; -1 on failure. The socket is tracked for Stop().
  int ConnectUpstream(int port);
  // Tracks `fd` for Stop(); false (and `fd` closed) when already stopping.
  bool Track(int fd);
  // Forgets and closes `fd`.
  void Close(int fd);

  const int https_port_;
  const int http_port_;
  int listener_ = -1;
  int port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex lock_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::vector<std::string> requested_hosts_;
};

}  // namespace testing

#endif  // TESTING_CONNECT_PROXY_CONNECT_PROXY_H_
