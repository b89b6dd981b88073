// The PC speaker: Sound(hz) switches a tone on, NoSound() off. PlayTone does both around a delay,
// the caller waiting for the whole tone. Front ends make it audible; tests read the record.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

void Sound(unsigned hz);
void NoSound();
void PlayTone(unsigned hz, unsigned ms);  // Sound, Delay(ms), NoSound

struct ToneRecord {
  unsigned hz = 0;
  std::int64_t startMicros = 0;
  std::int64_t durationMicros = 0;  // -1 while still sounding
};
// Every tone since the last ClearToneRecord.
const std::vector<ToneRecord>& RecordedTones();
void ClearToneRecord();

}  // namespace pc
