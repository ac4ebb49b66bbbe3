#pragma once

#include "PullOptions.h"

// One entry per kind of source flumen-pull knows. Each returns the process
// exit code: 0 when the pull ran for its time and the file was written.
int pullHls(const PullOptions& options);
int pullHttpOx(const PullOptions& options);
