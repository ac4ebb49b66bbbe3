// Where a handed-over connection comes from, where a Digest module takes
// its algorithms from, what a transformat answers to a packet, and the
// message an owned handler sends its owner when it closes.
#include "AuthCenter/AuthModule.h"
#include "Corsa/ITransformat.h"
#include "Corsa/RtspServiceTypes.h"
#include "Util/OwnedNetHandler.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, ServerHandOverCodes)
{
    const NamedCode table[] = {
        {Corsa::SessionOrigin::trusted, 1},
        {Corsa::SessionOrigin::notGiven, 2},
        {Corsa::AddSessionOption().originKind, 2},
        {Corsa::SessionProtection::word, 0},
        {Corsa::SessionProtection::required, 1},
        {DigestAuthOption::capsDefault, 0},
        {DigestAuthOption::capsHost, 1},
        {DigestAuthOption::capsHostExtended, 2},
        {Corsa::ITransformat::putRefused, -1},
        {Corsa::ITransformat::putNothing, 0},
        {Corsa::ITransformat::putOutputPending, 1},
        {COwnedNetHandler::closedMessage, 1},
    };
    EXPECT_CODES(table);
}

} // namespace
