// A folder that no layer holds yet.
#include <string>
