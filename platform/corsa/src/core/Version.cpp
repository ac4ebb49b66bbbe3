/*
 * Builds one shared version object on first use; RegisterCorsaVersion merely forces that early.
 */
#include "Corsa/Version.h"

namespace Corsa {

const Fundus::CVersion& getCorsaVersion()
{
    static const Fundus::CVersion version("Corsa", versionMajor, versionMinor, versionRevision, "$Rev$", __DATE__);
    return version;
}

void RegisterCorsaVersion() { (void)getCorsaVersion(); }

} // namespace Corsa
