// A model's own header: allowed.
#pragma once
#include <cstdint>
