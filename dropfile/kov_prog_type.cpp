#include "dropfile/kov_prog_type.h"

KovProgType::KovProgType(const char* /*path*/) {}
