#include "plan/echo.h"

#include <cmath>

#include "calc/linkbudget.h"
#include "calc/station.h"

namespace lunecho::plan {
namespace {

constexpr double kLightKmS = 299792.458;

}  // namespace

std::vector<EchoSet> UsableDataSets() {
  std::vector<EchoSet> sets;
  for (int number = 1; number <= DataSetCount; ++number) {
    if (!IsDataSetValid(number))
      continue;
    const DataSet& data = (*DataSets)[number];
    const LinkBudgetRecord budget = LinkBudgetOf(data);
    const double pathTermDb = EchoPathTermDb(data.FrequencyMHz);
    // The calculator shows 0 for a figure it cannot form; such a set has no echo to plan with.
    if (data.TxPowerW <= 0 || data.RxBandwidthHz <= 0 || !std::isfinite(pathTermDb) ||
        budget.ColdSkyTempK + data.SkyTempK <= 0)
      continue;
    EchoSet set;
    set.number = number;
    set.frequencyMHz = data.FrequencyMHz;
    set.bandwidthHz = data.RxBandwidthHz;
    set.txPowerW = data.TxPowerW;
    set.snPerigeeDb = budget.SnPerigeeDb;
    set.pathLossPerigeeDb = -pathTermDb;
    set.skyTempK = data.SkyTempK;
    set.systemTempK = budget.ColdSkyTempK;
    sets.push_back(set);
  }
  return sets;
}

// At the apogee distance, 406700 km, the drop is about 2.3 dB.
double EchoDropDb(double distanceKm) {
  return 40 * std::log10(distanceKm / PerigeeDistanceKm);
}

double EchoSnDb(const EchoSet& set, double distanceKm) {
  return set.snPerigeeDb - EchoDropDb(distanceKm);
}

double EchoSnDb(const EchoSet& set, double distanceKm, double skyK) {
  return EchoSnDb(set, distanceKm) -
         10 * std::log10((set.systemTempK + skyK) / (set.systemTempK + set.skyTempK));
}

double PathLossDb(const EchoSet& set, double distanceKm) {
  return set.pathLossPerigeeDb + EchoDropDb(distanceKm);
}

double EchoDopplerHz(const EchoSet& set, double rangeRateKmS) {
  return -2 * set.frequencyMHz * 1e6 * rangeRateKmS / kLightKmS;
}

// A target 10 dB above the present echo needs ten times the power.
double PowerForSnW(const EchoSet& set, double targetDb, double distanceKm) {
  return set.txPowerW * std::pow(10, (targetDb - EchoSnDb(set, distanceKm)) / 10);
}

// For a 100 Hz bandwidth this subtracts about 14 dB.
double SnIn2500HzDb(const EchoSet& set, double snDb) {
  return snDb + 10 * std::log10(set.bandwidthHz / 2500);
}

}  // namespace lunecho::plan
