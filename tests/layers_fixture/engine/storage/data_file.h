#pragma once
#include "base/codes.h"
#include "engine/cursor/cursor.h"
