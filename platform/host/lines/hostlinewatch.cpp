#include "platform/host/lines/hostlinewatch.h"

namespace pc {

void HostLineWatch::HostReadable(Micros now) {
  line_.HostReadable(now);
  readable_ = true;
  uart_.LineInputArrived();
}

void HostLineWatch::RunDue(Micros now) {
  if (!readable_)
    return;
  readable_ = false;
  uart_.RunDue(now);
  ScheduleChanged(&uart_);  // the machine ran the UART through its watch
}

}  // namespace pc
