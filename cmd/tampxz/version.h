// The program's version.
#pragma once

extern const char* const version;
