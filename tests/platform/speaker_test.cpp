// The recording speaker on the virtual clock.
#include <gtest/gtest.h>

#include "platform/devices/speaker.h"
#include "platform/machine/machine.h"

namespace {

TEST(Speaker, ToneWaitsItsWholeLengthAndIsRecordedWithMachineTimes) {
  pc::UseVirtualClock();
  pc::ClearToneRecord();
  pc::Delay(10);
  pc::PlayTone(800, 150);
  EXPECT_EQ(pc::Now(), 160000);
  pc::Sound(500);
  pc::Delay(500);
  pc::Sound(900);  // a new tone ends the one sounding
  pc::Delay(50);
  pc::NoSound();
  pc::NoSound();  // silence twice is still one silence

  const auto& tones = pc::RecordedTones();
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0].hz, 800u);
  EXPECT_EQ(tones[0].startMicros, 10000);
  EXPECT_EQ(tones[0].durationMicros, 150000);
  EXPECT_EQ(tones[1].hz, 500u);
  EXPECT_EQ(tones[1].startMicros, 160000);
  EXPECT_EQ(tones[1].durationMicros, 500000);
  EXPECT_EQ(tones[2].hz, 900u);
  EXPECT_EQ(tones[2].durationMicros, 50000);

  pc::Sound(1000);
  EXPECT_EQ(pc::RecordedTones().back().durationMicros, -1);  // still sounding
  pc::NoSound();
  pc::ClearToneRecord();
  EXPECT_TRUE(pc::RecordedTones().empty());
}

}  // namespace
