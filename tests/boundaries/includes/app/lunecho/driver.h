// The top floor's own code over the domain folders below it.
#pragma once
#include "calc/station.h"
#include "ui/fields.h"
