// Settings aspects: values with an edited state, editors on demand, map storage.
#pragma once

#include "aspectcontainer.h"
#include "baseaspect.h"
#include "boolaspect.h"
#include "portlist.h"
#include "portlistaspect.h"
#include "stringaspect.h"
#include "typedaspect.h"
