/*
 * Opens non-blocking IPv4 datagram sockets from a text address, queues what arrives and sends to
 * peers given as text. RegisterUdpSockets installs the opener, which leads to UdpSocket::Open: it
 * parses, sets options, binds, joins the group if there is one, and only then builds the object,
 * which attaches itself as a device. From then on HostReadable moves datagrams from the kernel
 * into queue_, and Receive takes them from there without a system call. Parsing, opening and
 * sending report failure by their result, with the reason in error.
 */
#include "platform/host/lines/udpsocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/lines/resolver.h"

namespace pc {

namespace {

// Reads errno, so callers build the text before close(), which may overwrite it.
std::string Reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool ParseUdpAddress(std::string_view text, UdpAddress& parsed, std::string& error,
                     unsigned lowestPort) {
  parsed = UdpAddress{};
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    parsed.interfaceName = text.substr(percent + 1);
    text = text.substr(0, percent);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "ADDRESS:PORT expected";
    return false;
  }
  const std::string host(text.substr(0, colon));
  std::uint16_t port = 0;
  if (!ParsePortNumber(text.substr(colon + 1), lowestPort, port)) {
    error = "the port must be a number from " + std::to_string(lowestPort) + " to 65535";
    return false;
  }
  parsed.address.sin_family = AF_INET;
  parsed.address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &parsed.address.sin_addr) != 1) {
    error = "\"" + host + "\" is not an IPv4 address (such as 127.0.0.1)";
    return false;
  }
  parsed.multicast = IN_MULTICAST(ntohl(parsed.address.sin_addr.s_addr));
  if (parsed.address.sin_addr.s_addr == htonl(INADDR_ANY)) {
    error = "give the one address WSJT-X sends to, not 0.0.0.0";
    return false;
  }
  if (!parsed.interfaceName.empty()) {
    parsed.interfaceIndex = if_nametoindex(parsed.interfaceName.c_str());
    // if_nametoindex gives 0 for failure, which leaves 0 free to mean "any interface" in
    // HostReadable.
    if (parsed.interfaceIndex == 0) {
      error = "no network interface \"" + parsed.interfaceName + "\"";
      return false;
    }
  } else if (parsed.multicast) {
    error = "a multicast group needs its interface, as in " + std::string(text) + "%lo";
    return false;
  }
  return true;
}

std::string UdpAddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::unique_ptr<UdpSocket> UdpSocket::Open(std::string_view text, std::string& error,
                                           unsigned lowestPort) {
  UdpAddress where;
  if (!ParseUdpAddress(text, where, error, lowestPort))
    return nullptr;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Reason("socket");
    return nullptr;
  }
  const int on = 1;
  const int off = 0;
  // Makes the kernel attach the destination address and arrival interface to each datagram;
  // without them HostReadable would drop everything.
  bool ok = setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
  // Listeners of a group share its port (WSJT-X's servers use a group for exactly that).
  if (ok && where.multicast)
    ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0;
  if (!ok) {
    error = Reason("setsockopt");
    close(fd);
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&where.address), sizeof where.address) != 0) {
    error = std::strerror(errno);
    if (errno == EADDRINUSE)
      error +=
          " (another program listens there; WSJT-X can send to a multicast group, such as "
          "224.0.0.1:2237%lo, that several programs share)";
    else if (errno == EADDRNOTAVAIL)
      error += " (not an address of this machine)";
    close(fd);
    return nullptr;
  }
  if (where.multicast) {
    ip_mreqn join{};
    join.imr_multiaddr = where.address.sin_addr;
    // Never 0 here: the parser refuses a group without an interface.
    join.imr_ifindex = static_cast<int>(where.interfaceIndex);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      error = Reason(("cannot join the group on " + where.interfaceName).c_str());
      close(fd);
      return nullptr;
    }
  }
  // With port 0 the kernel picks one during bind, and where still says 0, so the real port is read
  // back.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd, where, ntohs(bound.sin_port)));
}

UdpSocket::UdpSocket(int fd, const UdpAddress& where, std::uint16_t port)
    : fd_(fd), where_(where), port_(port) {
  AttachDevice(this);
}

UdpSocket::~UdpSocket() {
  // Detached before the close, so the machine does not keep a device whose descriptor number the
  // system may reuse.
  DetachDevice(this);
  close(fd_);
}

// Drains the socket until recvmsg has nothing more or queue_ is full. When full, HostFd gives -1,
// so the socket is no longer watched and later datagrams stay in the kernel's buffer until Receive
// makes room.
void UdpSocket::HostReadable(Micros /*now*/) {
  // Big enough for any datagram: a longer one would be cut and read as another.
  static std::uint8_t buffer[65536];
  while (queue_.size() < kUdpQueueDatagrams) {
    sockaddr_in from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec part{buffer, sizeof buffer};
    // Built anew on each pass, because recvmsg overwrites the name and control lengths and the
    // flags.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &message, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;  // EAGAIN: all taken; anything else: nothing to take now
    }
    // The datagram has already left the kernel, so skipping it here discards it.
    if ((message.msg_flags & MSG_TRUNC) != 0 || from.sin_family != AF_INET)
      continue;
    // Only what was sent to the address given, and came in on its interface.
    bool wanted = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
        continue;
      // Copied out because CMSG_DATA need not be aligned for an in_pktinfo.
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      wanted = info.ipi_addr.s_addr == where_.address.sin_addr.s_addr &&
               (where_.interfaceIndex == 0 ||
                static_cast<unsigned>(info.ipi_ifindex) == where_.interfaceIndex);
    }
    if (!wanted)
      continue;
    // The buffer is shared by all sockets and reused, so the bytes are copied. An empty datagram
    // (n is 0) is queued too.
    queue_.push_back({std::vector<std::uint8_t>(buffer, buffer + n), UdpAddressText(from)});
  }
}

bool UdpSocket::Receive(Datagram& datagram) {
  if (queue_.empty())
    return false;
  datagram = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

bool UdpSocket::Send(std::span<const std::uint8_t> bytes, const std::string& to,
                     std::string& error) {
  UdpAddress peer;
  if (!ParseUdpAddress(to, peer, error))
    return false;
  // Only an interrupted call is repeated. The socket does not block, so a full send buffer comes
  // back as an error instead of a wait.
  for (;;) {
    const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
    if (n >= 0)
      return true;
    if (errno != EINTR) {
      error = std::strerror(errno);
      return false;
    }
  }
}

namespace {

// A program listens where another program sends: port 0 would bind a port nobody sends to.
std::unique_ptr<DatagramSocket> OpenUdpSocket(std::string_view address, std::string& error) {
  return UdpSocket::Open(address, error, 1);
}

}  // namespace

void RegisterUdpSockets() {
  SetDatagramOpener(OpenUdpSocket);
}

}  // namespace pc
