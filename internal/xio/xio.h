// Public interface of the shared I/O layer: errors, byte sources and sinks,
// buffered I/O, in-memory buffers, file descriptors and message formatting.
#pragma once

#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "internal/xio/error.h"
#include "internal/xio/fatal.h"
#include "internal/xio/fd.h"
#include "internal/xio/format.h"
#include "internal/xio/io.h"
