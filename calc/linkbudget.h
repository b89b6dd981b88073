// The link budget of the current data set.
#pragma once

#include "calc/station.h"
#include "platform/machine/dataseg.h"

namespace lunecho {

struct LinkBudgetRecord {
  Real ErpKw;
  Real LineLossTempK;
  Real ReceiverTempK;
  Real EffectiveTempK;
  Real ColdSkyTempK;  // 150 before the first calculation
  Real SnPerigeeDb;
};

extern pc::DataVar<LinkBudgetRecord> LinkBudget;

inline constexpr Real ApogeeOffsetDb = 2.0;

// Puts LinkBudget in its state before any calculation (ColdSkyTempK 150, the rest 0).
void InitLinkBudget();
// The figures of one data set, touching no global; a figure that cannot be formed is 0.
LinkBudgetRecord LinkBudgetOf(const DataSet& set);
// LinkBudget made the figures of data set number (1 to 5; another number leaves it as it is).
void ComputeLinkBudget(int number);
// Minus the moon echo path loss at perigee (step 6 of the calculation): -261 dB at 432 MHz.
Real EchoPathTermDb(Real frequencyMHz);
Real Log10(Real x);
Real Sign(Real x);
Real Power(Real x, Real y);

}  // namespace lunecho
