#pragma once
#include "base/codes.h"
