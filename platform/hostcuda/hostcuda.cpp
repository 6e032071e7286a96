#include "platform/hostcuda/hostcuda.h"
namespace hostcuda { bool OnDevice() { return false; } }
