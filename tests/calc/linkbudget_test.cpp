// The link budget of one data set, and its helpers Log10, Sign and Power.
#include "calc/linkbudget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/machine/dataseg.h"
#include "platform/machine/numtext.h"

namespace {

using lunecho::DataSet;
using lunecho::DataSets;
using lunecho::LinkBudget;

const DataSet kExample = {144, 21.5, 1000, 0.5, 21.5, 0.3, 0.5, 50, 30, 200};

std::string OneDecimal(double value) {
  return pc::FormatFixed(value, 0, 1);
}

class LinkBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::ClearDataSegment();
    lunecho::InitLinkBudget();
  }
  const lunecho::LinkBudgetRecord& Compute(const DataSet& set) {
    (*DataSets)[2] = set;
    lunecho::ComputeLinkBudget(2);
    return *LinkBudget;
  }
};

TEST_F(LinkBudgetTest, WorkedExampleAt144MHz) {
  const auto& b = Compute(kExample);
  EXPECT_EQ(OneDecimal(b.ErpKw), "76.9");
  EXPECT_EQ(OneDecimal(b.LineLossTempK), "20.7");
  EXPECT_EQ(OneDecimal(b.ReceiverTempK), "35.4");
  EXPECT_EQ(OneDecimal(b.EffectiveTempK), "56.1");
  EXPECT_EQ(OneDecimal(b.ColdSkyTempK), "86.1");
  EXPECT_EQ(OneDecimal(b.SnPerigeeDb), "8.1");
  EXPECT_EQ(OneDecimal(b.SnPerigeeDb - lunecho::ApogeeOffsetDb), "6.1");
}

TEST_F(LinkBudgetTest, PathTermIsMinus261DbAt432MHz) {
  // 1 W (0 dBW), gains cancelled by the feed-line loss, a noiseless receiver, array 0 K and
  // 1 K of sky in 1 Hz: the ratio is the path term minus 10 log10 of Boltzmann's constant.
  const DataSet set = {432, 10, 1, 10, 0.0, 0, 0, 1, 0, 1};
  const auto& b = Compute(set);
  EXPECT_NEAR(b.SnPerigeeDb, -261 - 10 * std::log10(1.38e-23), 1e-6);
  // Each doubling of the frequency costs 8.72 ln 2 dB more.
  DataSet higher = set;
  higher.FrequencyMHz = 864;
  EXPECT_NEAR(Compute(higher).SnPerigeeDb, -261 - 8.72 * std::log(2.0) - 10 * std::log10(1.38e-23),
              1e-6);
}

TEST_F(LinkBudgetTest, ReceiveLineLossOnlyAddsNoise) {
  DataSet set = kExample;
  set.RxLineLossDb = 0;
  const auto& b = Compute(set);
  EXPECT_EQ(b.LineLossTempK, 0);
  EXPECT_EQ(b.EffectiveTempK, b.ReceiverTempK);
  EXPECT_NEAR(b.ColdSkyTempK, 30 + b.ReceiverTempK, 1e-9);
}

TEST_F(LinkBudgetTest, ErpAboveAMegawatt) {
  DataSet set = kExample;
  set.TxAntennaGainDbi = 35;
  set.TxLineLossDb = 0;
  set.TxPowerW = 600;
  const auto& b = Compute(set);
  EXPECT_GT(b.ErpKw, 1000);
  EXPECT_EQ(OneDecimal(b.ErpKw / 1000), "1.2");
}

TEST_F(LinkBudgetTest, InitialStateAndNoChangeForOtherNumbers) {
  Compute(kExample);
  lunecho::InitLinkBudget();
  const auto& b = *LinkBudget;
  EXPECT_EQ(b.ColdSkyTempK, 150);
  EXPECT_EQ(b.ErpKw + b.LineLossTempK + b.ReceiverTempK + b.EffectiveTempK + b.SnPerigeeDb, 0);
  lunecho::ComputeLinkBudget(0);
  lunecho::ComputeLinkBudget(6);
  EXPECT_EQ(b.ColdSkyTempK, 150);
}

TEST(LinkBudgetHelpers, PowerSignLog10) {
  const struct {
    double x, y, expected;
  } powers[] = {
      {0, 0, 1}, {0, 3, 0}, {-8, 1.0 / 3, -2}, {10, 2, 100}, {10, -1, 0.1}, {2, 0.5, std::sqrt(2)},
  };
  for (const auto& p : powers)
    EXPECT_NEAR(lunecho::Power(p.x, p.y), p.expected, 1e-12) << p.x << "^" << p.y;
  EXPECT_EQ(lunecho::Sign(0), 1);
  EXPECT_EQ(lunecho::Sign(-0.001), -1);
  EXPECT_EQ(lunecho::Sign(5), 1);
  // The fixed factor 0.434294482 is good to about nine digits.
  EXPECT_NEAR(lunecho::Log10(1000), 3, 1e-8);
  EXPECT_NEAR(lunecho::Log10(0.01), -2, 1e-8);
}

// Data sets from foreign files that pass the validity test but have no defined logarithm, or
// overflow a power of ten: no NaN or infinity comes out; the undefined figures are 0 and the
// defined ones keep their values.
TEST_F(LinkBudgetTest, UndefinedFiguresBecomeZero) {
  const struct {
    const char* name;
    void (*change)(DataSet&);
    const char* erp;
    const char* coldSky;
    const char* effective;
    const char* sn;  // nullptr: not checked
  } cases[] = {
      {"negative power", [](DataSet& s) { s.TxPowerW = -1000; }, "-76.9", "86.1", "56.1", "0.0"},
      {"negative frequency", [](DataSet& s) { s.FrequencyMHz = -144; }, "76.9", "86.1", "56.1",
       "0.0"},
      {"negative bandwidth", [](DataSet& s) { s.RxBandwidthHz = -50; }, "76.9", "86.1", "56.1",
       "0.0"},
      {"total temperature below zero", [](DataSet& s) { s.SkyTempK = -200; }, "76.9", "86.1",
       "56.1", "0.0"},
      {"total temperature exactly zero",
       [](DataSet& s) {
         s.RxNoiseFigureDb = 1e-300;  // a receiver of 0 K that still counts as present
         s.RxLineLossDb = 0;
         s.RxArrayTempK = 100;
         s.SkyTempK = -100;
       },
       "76.9", "100.0", "0.0", "0.0"},
      {"noise figure overflowing", [](DataSet& s) { s.RxNoiseFigureDb = 1e6; }, "76.9", "0.0",
       "0.0", "0.0"},
      // The ratio stays defined (and huge); only the ERP overflows.
      {"gain overflowing the ERP", [](DataSet& s) { s.TxAntennaGainDbi = 1e6; }, "0.0", "86.1",
       "56.1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet set = kExample;
    c.change(set);
    const auto& b = Compute(set);
    for (double v : {b.ErpKw, b.LineLossTempK, b.ReceiverTempK, b.EffectiveTempK, b.ColdSkyTempK,
                     b.SnPerigeeDb})
      EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(OneDecimal(b.ErpKw), c.erp);
    EXPECT_EQ(OneDecimal(b.ColdSkyTempK), c.coldSky);
    EXPECT_EQ(OneDecimal(b.EffectiveTempK), c.effective);
    if (c.sn != nullptr) {
      EXPECT_EQ(OneDecimal(b.SnPerigeeDb), c.sn);
    }
  }
}

// The plan takes its figures from LinkBudgetOf, the screen from LinkBudget: the same bits for the
// same data set, a defined one and one with undefined figures alike, and LinkBudgetOf leaves the
// calculator's global as it was.
TEST_F(LinkBudgetTest, LinkBudgetOfIsWhatTheCalculatorShowsAndTouchesNoGlobal) {
  DataSet negativePower = kExample;
  negativePower.TxPowerW = -1000;
  DataSet at10GHz = {10368, 46.0, 50, 1.5, 46.0, 0.30, 0.80, 50, 20, 15};
  for (const DataSet& set : {kExample, negativePower, at10GHz}) {
    SCOPED_TRACE(set.FrequencyMHz);
    lunecho::InitLinkBudget();
    const lunecho::LinkBudgetRecord before = *LinkBudget;
    const lunecho::LinkBudgetRecord pure = lunecho::LinkBudgetOf(set);
    EXPECT_EQ(std::memcmp(&before, &*LinkBudget, sizeof before), 0);
    const lunecho::LinkBudgetRecord& shown = Compute(set);
    EXPECT_EQ(std::memcmp(&pure, &shown, sizeof pure), 0);
  }
}

}  // namespace
