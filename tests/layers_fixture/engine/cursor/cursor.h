#pragma once
#include "engine/storage/data_file.h"
#include "platform/os.h"
