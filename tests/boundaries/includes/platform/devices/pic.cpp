// A model that knows a program, and a host header in quotes.
#include "calc/station.h"
#include "sys/stat.h"
