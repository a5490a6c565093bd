// Sockets on 127.0.0.1 for the tests' stand-in services: a listening socket on a port of the
// system's choosing, and a connection to a local port.
#pragma once

namespace vestaloom::testing {

// A socket listening on 127.0.0.1 with a real backlog; its port is put in port. Throws
// std::runtime_error when it cannot be made.
int listen_on_loopback(int& port);

// A connection to that port on 127.0.0.1; -1 when it is refused.
int connect_to_loopback(int port);

}  // namespace vestaloom::testing
