// In the calc library (not the driver's) because the field editors of the ui library change it too.
#include "calc/driverstate.h"

namespace lunecho {

pc::DataVar<DriverStateRecord> DriverState;

int FieldRow(int field) {
  static constexpr int kRows[FieldCount] = {7, 9, 10, 11, 13, 14, 15, 16, 17, 19};
  return field >= 1 && field <= FieldCount ? kRows[field - 1] : 0;
}

}  // namespace lunecho
