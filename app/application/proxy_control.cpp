#include "application/proxy_control.h"
