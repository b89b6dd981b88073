// The calculator's link budget moved to the moon's real distance: the figures of each valid data
// set come from LinkBudgetOf, and the distance enters by the radar equation's fourth power.
#pragma once

#include <string>
#include <vector>

namespace lunecho::plan {

// The distances the calculator's figures stand for: its S/N is the echo at perigee.
inline constexpr double PerigeeDistanceKm = 356400;
inline constexpr double ApogeeDistanceKm = 406700;

// One data set the calculator can calculate, with the calculator's own figures.
struct EchoSet {
  int number = 0;
  double frequencyMHz = 0;
  double bandwidthHz = 0;
  double txPowerW = 0;
  double snPerigeeDb = 0;        // the calculator's SnPerigeeDb
  double pathLossPerigeeDb = 0;  // minus the calculator's echo path term
  double skyTempK = 0;           // the data set's Sky temperature field
  double systemTempK = 0;        // its ColdSkyTempK: array, line and receiver, no sky
};

// The data sets of DataSets that IsDataSetValid accepts and whose link budget is a number (a
// foreign file's negative power or bandwidth has none), in their order, each calculated by
// LinkBudgetOf, as the calculator calculates it; the calculator's LinkBudget is not touched.
std::vector<EchoSet> UsableDataSets();

// How many dB an echo from distanceKm is below one from the perigee distance: 40 log10(d / 356400).
double EchoDropDb(double distanceKm);
double EchoSnDb(const EchoSet& set, double distanceKm);
// The same with skyK in place of the data set's Sky temperature: the calculator's noise power is
// k B (ColdSkyTempK + sky), so the echo moves by the ratio of the two sums.
double EchoSnDb(const EchoSet& set, double distanceKm, double skyK);
double PathLossDb(const EchoSet& set, double distanceKm);
// The shift of the station's own echo for a topocentric distance changing at rangeRateKmS.
double EchoDopplerHz(const EchoSet& set, double rangeRateKmS);
// The transmitter power (W) that gives an echo of targetDb from distanceKm; S/N grows with
// 10 log10 of the power (the calculator's first step).
double PowerForSnW(const EchoSet& set, double targetDb, double distanceKm);
// An S/N in the data set's bandwidth as an S/N in 2500 Hz, the digital modes' reference.
double SnIn2500HzDb(const EchoSet& set, double snDb);

struct DigitalMode {
  const char* name;
  double thresholdDb;  // the S/N in 2500 Hz at which the mode still decodes
};
inline constexpr DigitalMode DigitalModes[] = {
    {"FT8", -21},       {"JT4A", -23},       {"JT65A", -25},      {"JT9A", -26},
    {"Q65-60A", -27.6}, {"Q65-120A", -30.8}, {"Q65-300A", -33.8},
};

}  // namespace lunecho::plan
