// The calculator's one screen: title and frame, the data-set panel, the results panel, the footer.
#pragma once

#include <string_view>

#include "calc/station.h"
#include "platform/machine/dataseg.h"

namespace lunecho {

// The copyright notice on row 25 (columns 28 to 53, inside the later "Press <Ctrl-End>" line).
inline constexpr std::string_view CopyrightNotice = "(c) 1996 Bluefern Software";

struct FieldLabelTable {
  char Text[10][31];  // each at most 30 characters, NUL-terminated
};
extern pc::DataVar<FieldLabelTable> FieldLabels;

void InitFieldLabels();
// The label of input field 1 to 10 as filled in by InitFieldLabels.
std::string_view FieldLabel(int field);

void DrawTitleAndFrame();
void ShowDataSetPanel();
void ShowResultsPanel();
void DrawFooter();
void ShowLabelledValue(int column, int row, std::string_view label, Real value, int width,
                       int decimals, std::string_view unit);

}  // namespace lunecho
