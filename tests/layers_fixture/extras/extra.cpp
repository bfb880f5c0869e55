#include "base/codes.h"
