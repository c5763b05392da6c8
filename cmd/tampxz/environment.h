// Options from the environment: TAMPXZ_DEFAULTS, then TAMPXZ_OPT, both read
// before the command line, so that a later option wins.
#pragma once

// Parses both variables with gflag::CommandLine. A bad option or an operand
// there ends the run with a message that names the variable (status 1).
void parseEnvironmentOptions();
