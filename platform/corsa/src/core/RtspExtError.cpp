/*
 * Error texts for stream and channel failures, indexed 0 to 3.
 */
#include "Corsa/RtspExtError.h"

namespace Corsa {

const char* const rtspExtErrStr[4] = {
    "Stream Not Exist",
    "Channel Not Exist",
    "Stream Key Error",
    "Stream Auth Failed",
};

} // namespace Corsa
