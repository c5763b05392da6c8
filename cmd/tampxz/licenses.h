// The licence output of -L.
#pragma once

#include "internal/xio/io.h"

// Writes the licences of the program and of the C++ standard library it is
// built on to w. A write error ends the process with status 1.
void licenses(xio::Writer* w);
