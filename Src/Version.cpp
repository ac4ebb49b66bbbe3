/*
 * Logs the revision unless it is empty, then prints one version record with the name, 3.8.2,
 * revision and build date.
 */
#include "Version.h"

#include "FlumenLog.h"
#include "Fundus/Version.h"

namespace Ostrel::Flumen {

namespace {
constexpr char revision[] = "2413097";
constexpr char buildDate[] = "Mar 10 2026";
} // namespace

void RegisterFlumenVersion()
{
    if (revision[0] != '\0') {
        FLUMEN_LOG(logInfo, "RegisterFlumenVersion, svnversion:%s \n", revision);
    }
    Fundus::CVersion("Flumen", 3, 8, 2, revision, buildDate).print();
}

} // namespace Ostrel::Flumen
