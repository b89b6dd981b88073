/*
 * Logs each tone with its machine-clock start and length, and passes starts and stops to an
 * optional sink.
 */
#include "platform/devices/speaker.h"

#include "platform/devices/hostlink.h"
#include "platform/machine/machine.h"

namespace pc {
namespace {

std::vector<ToneRecord>& Record() {
  static std::vector<ToneRecord> record;
  return record;
}

SpeakerSink sink;
bool sounding = false;

void StartTone(unsigned hz, unsigned ms) {
  // Closes the running tone before the push, since NoSound fills in only the last entry.
  if (sounding)
    NoSound();
  Record().push_back(ToneRecord{hz, Now(), -1});
  sounding = true;
  if (sink.start)
    sink.start(hz, ms);
}

}  // namespace

void Sound(unsigned hz) {
  // The length is unknown here, so the sink gets 0 ms.
  StartTone(hz, 0);
}

void NoSound() {
  if (!sounding)
    return;
  sounding = false;
  ToneRecord& last = Record().back();
  last.durationMicros = Now() - last.startMicros;
  if (sink.stop)
    sink.stop();
}

void PlayTone(unsigned hz, unsigned ms) {
  StartTone(hz, ms);
  Delay(ms);
  NoSound();
}

const std::vector<ToneRecord>& RecordedTones() {
  return Record();
}

void ClearToneRecord() {
  Record().clear();
  // Otherwise the next NoSound would call back() on an empty vector.
  sounding = false;
}

void SetSpeakerSink(SpeakerSink newSink) {
  sink = newSink;
}

}  // namespace pc
