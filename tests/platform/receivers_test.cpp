// The receivers a machine offers, as fixloc lists them for a port no setting named: a stand-in
// for /dev with serial/by-id links, ttyACM and ttyUSB devices, and Debian's gpsd on a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/lines/receivers.h"
#include "tests/support/child_process.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A TCP port on 127.0.0.1 nobody listens on just now; with listen, a socket that takes
// connections there and says nothing (not a gpsd).
int Port(int* listener = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  if (listener != nullptr && listen(fd, 4) == 0)
    *listener = fd;
  else
    close(fd);
  return ntohs(a.sin_port);
}

class OfferedReceivers : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = std::make_unique<testsupport::TempDir>(PROJECT_BINARY_DIR, "fake-dev");
    ASSERT_FALSE(dev_->path().empty());
    places_.devices = dev_->path().string();
    places_.gpsdPort = std::to_string(Port());
  }
  void Device(const std::string& name) { std::ofstream(dev_->path() / name) << ""; }
  void ById(const std::string& name, const std::string& target) {
    fs::create_directories(dev_->path() / "serial/by-id");
    fs::create_symlink("../../" + target, dev_->path() / "serial/by-id" / name);
  }
  std::string Dev(const std::string& name) const { return (dev_->path() / name).string(); }
  std::unique_ptr<testsupport::TempDir> dev_;
  pc::ReceiverPlaces places_;
};

TEST_F(OfferedReceivers, NothingOnOffer) {
  Device("ttyS0");
  Device("ttyAMA0");
  EXPECT_EQ(pc::OfferedReceivers(1, places_), std::vector<std::string>{});
}

TEST_F(OfferedReceivers, SerialDevicesByTheirNamesThenTheRest) {
  Device("ttyACM0");
  Device("ttyUSB0");
  Device("ttyUSB1");
  Device("ttyS0");
  ById("usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00", "ttyACM0");
  ById("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB1");
  ById("usb-gone-if00", "ttyUSB9");  // a device that has gone
  const std::string byId = Dev("serial/by-id/");
  EXPECT_EQ(pc::OfferedReceivers(2, places_),
            (std::vector<std::string>{
                "FIXLOC_COM2=" + byId +
                    "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0  (" +
                    Dev("ttyUSB1") + ")",
                "FIXLOC_COM2=" + byId +
                    "usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00  (" +
                    Dev("ttyACM0") + ")",
                "FIXLOC_COM2=" + Dev("ttyUSB0"),
            }));
}

TEST_F(OfferedReceivers, AGpsdThatAnswersAndAListenerThatIsNone) {
  int silent = -1;
  places_.gpsdPort = std::to_string(Port(&silent));
  places_.gpsdWaitMs = 300;
  EXPECT_EQ(pc::OfferedReceivers(1, places_), std::vector<std::string>{})
      << "a listener that does not greet as gpsd is not one";
  close(silent);

  const std::string gpsd = fs::exists("/usr/sbin/gpsd") ? "/usr/sbin/gpsd" : "";
  RequireOrSkip(!gpsd.empty(), "gpsd is not installed (scripts/install-deps.sh installs it)");
  const int port = Port();
  places_.gpsdPort = std::to_string(port);
  places_.gpsdWaitMs = 2000;
  // A control socket instead of a device: gpsd runs with neither.
  const std::string control = (dev_->path() / "gpsd.sock").string();
  testsupport::ChildProcess daemon({gpsd, "-N", "-n", "-S", places_.gpsdPort, "-F", control}, {},
                                   "");
  // Listening once it greets a client; until then the list has no gpsd in it.
  std::vector<std::string> offered;
  for (int attempt = 0; attempt < 100 && offered.empty(); ++attempt) {
    offered = pc::OfferedReceivers(1, places_);
    if (offered.empty())
      daemon.Read(50);
  }
  EXPECT_EQ(offered, std::vector<std::string>{"FIXLOC_COM1=gpsd:127.0.0.1:" + places_.gpsdPort +
                                              "  (gpsd at 127.0.0.1:" + places_.gpsdPort + ")"})
      << daemon.output;
}

}  // namespace
