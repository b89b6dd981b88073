// Tests are host programs.
#include <unistd.h>
