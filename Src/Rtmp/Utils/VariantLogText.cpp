#include "Rtmp/Utils/VariantLogText.h"

#include "Rtmp/Utils/Variant.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

std::string variantLogText(const Variant& value)
{
    LogRedactOptions options;
    options.keepLineBreaks = false;
    return redactForLog(value.ToString(), options);
}

} // namespace Ostrel::Flumen
