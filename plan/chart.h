// --svg: the plan as a picture, in plain SVG written here: the days' echo S/N with the best days
// marked, and the moon's elevation at both stations through the first best day's window.
#pragma once

#include <string>

#include "plan/report.h"

namespace lunecho::plan {

std::string PlanSvg(const Plan& plan);

}  // namespace lunecho::plan
