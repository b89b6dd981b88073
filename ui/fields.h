// The calculator's input side: field selection, the numeric field editors and the save question.
#pragma once

#include <cstdint>

#include "calc/station.h"
#include "platform/machine/dataseg.h"

namespace lunecho {

// Enter, Ctrl-U, Up, Left, Right, Down, Ctrl-End: the driver acts on these, editors never see them.
bool IsNavigationKey(std::uint8_t key);
// "-" and "0" to "9": the only keys that start an edit of a Real field.
bool IsEditStartKey(std::uint8_t key);

// The row of the field selected in the previous SelectField; the driver sets it to 7 first.
extern pc::DataVar<std::int16_t> PreviousRow;

void SelectField(int valueColumn, int row);
void EditRealField(int column, int row, int width, int decimals, Real& field, Real minimum,
                   Real maximum, std::uint8_t firstKey);
void EditIntegerField(int column, int row, int width, std::int16_t& field, std::int16_t minimum,
                      std::int16_t maximum, std::uint8_t firstKey);
void FlashFieldError(int column, int row);
bool AskSaveData();

}  // namespace lunecho
