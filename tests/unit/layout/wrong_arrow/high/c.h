#pragma once
#include "low/a.h"
#include "bare.h"
