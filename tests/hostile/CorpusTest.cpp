#include "hostile/Receiver.h"
