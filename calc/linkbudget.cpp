#include "calc/linkbudget.h"

#include <cmath>

namespace lunecho {

pc::DataVar<LinkBudgetRecord> LinkBudget;

namespace {

constexpr Real kReferenceTempK = 290;
constexpr Real kBoltzmann = 1.38e-23;
constexpr Real kPathReferenceMHz = 432;
constexpr Real kPathSlopeDb = 8.72;
constexpr Real kPathLossDb = 261;
constexpr Real kDipoleGainDbi = 2.14;
constexpr Real kWattsPerKw = 1000;
constexpr Real kLog10Factor = 0.434294482;
constexpr Real kColdSkyStartK = 150;

// A figure that cannot be formed as a finite number is shown as 0, the way the calculator shows
// the figures of an empty data set.
Real FiniteOrZero(Real value) {
  return std::isfinite(value) ? value : 0;
}

}  // namespace

void InitLinkBudget() {
  *LinkBudget = LinkBudgetRecord{};
  LinkBudget->ColdSkyTempK = kColdSkyStartK;
}

Real Log10(Real x) {
  return std::log(x) * kLog10Factor;
}

Real Sign(Real x) {
  return x < 0 ? -1 : 1;
}

Real Power(Real x, Real y) {
  if (x == 0)
    return y == 0 ? 1 : 0;
  return std::exp(y * std::log(std::fabs(x))) * Sign(x);
}

Real EchoPathTermDb(Real frequencyMHz) {
  return kPathSlopeDb * std::log(kPathReferenceMHz / frequencyMHz) - kPathLossDb;
}

// A data set from a foreign file can pass IsDataSetValid with a negative power, frequency or
// bandwidth, a total temperature of zero or below, or values so large that a power of ten
// overflows. The logarithms of such a set have no value, so each figure is calculated as the steps
// say and every one that comes out undefined or infinite is set to 0; the figures that are defined
// (the ERP of a negative power, say) keep their value. NaN and infinity never reach the screen.
LinkBudgetRecord LinkBudgetOf(const DataSet& set) {
  const Real skyTempK = set.SkyTempK;

  const Real txPowerDbw = 10 * Log10(set.TxPowerW);
  const Real receiverTempK = (Power(10, set.RxNoiseFigureDb / 10) - 1) * kReferenceTempK;
  const Real lossFactor = Power(10, set.RxLineLossDb / 10);
  const Real lineLossTempK = (lossFactor - 1) * kReferenceTempK;
  const Real coldSkyTempK = (set.RxArrayTempK + lineLossTempK) + receiverTempK;
  const Real effectiveTempK = lineLossTempK + receiverTempK;
  const Real pathTermDb = EchoPathTermDb(set.FrequencyMHz);
  const Real noisePowerDbw =
      10 * Log10((kBoltzmann * set.RxBandwidthHz) * (coldSkyTempK + skyTempK));
  const Real snPerigeeDb = txPowerDbw - set.TxLineLossDb + set.TxAntennaGainDbi + pathTermDb +
                           set.RxAntennaGainDbi - noisePowerDbw;
  const Real erpKw = Power(10, ((set.TxAntennaGainDbi - kDipoleGainDbi) - set.TxLineLossDb) / 10) *
                     set.TxPowerW / kWattsPerKw;

  LinkBudgetRecord budget;
  budget.ErpKw = FiniteOrZero(erpKw);
  budget.LineLossTempK = FiniteOrZero(lineLossTempK);
  budget.ReceiverTempK = FiniteOrZero(receiverTempK);
  budget.EffectiveTempK = FiniteOrZero(effectiveTempK);
  budget.ColdSkyTempK = FiniteOrZero(coldSkyTempK);
  budget.SnPerigeeDb = FiniteOrZero(snPerigeeDb);
  return budget;
}

void ComputeLinkBudget(int number) {
  if (number < 1 || number > DataSetCount)
    return;
  *LinkBudget = LinkBudgetOf((*DataSets)[number]);
}

}  // namespace lunecho
