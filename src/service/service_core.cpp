#include "service/maker_service.h"
