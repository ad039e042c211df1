#include "shaper/shaper_host.h"
