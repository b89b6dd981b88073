#include "platform/devices/stream.h"

namespace pc {

namespace {

StreamOpener streamOpener = nullptr;

}  // namespace

void SetStreamOpener(StreamOpener opener) {
  streamOpener = opener;
}

std::unique_ptr<StreamSocket> OpenStreamSocket(std::string_view address, std::string& error) {
  if (streamOpener == nullptr) {
    error = "this machine has no network";
    return nullptr;
  }
  return streamOpener(address, error);
}

}  // namespace pc
