/*
 * Opens datagram sockets through a single opener that the host side registers beforehand, and
 * reports a missing registration as an ordinary failure to open.
 */
#include "platform/devices/datagram.h"

namespace pc {

namespace {

DatagramOpener datagramOpener = nullptr;

}  // namespace

void SetDatagramOpener(DatagramOpener opener) {
  datagramOpener = opener;
}

std::unique_ptr<DatagramSocket> OpenDatagramSocket(std::string_view address, std::string& error) {
  if (datagramOpener == nullptr) {
    error = "this machine has no network";
    return nullptr;
  }
  return datagramOpener(address, error);
}

}  // namespace pc
